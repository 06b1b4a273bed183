#pragma once

#include "Platform/Core/Json.h"
#include "Platform/Core/Preferences.h"
#include "Platform/Core/UUID.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qm {

// What to delete or rewrite in the preferences after a VM went.
struct VMDefaultsCleanup {
    // Sorted.
    std::vector<std::string> removedKeys;
    // Each list key that changed, with its new value (possibly empty).
    std::map<std::string, std::vector<std::string>> rewrittenLists;
    bool operator==(const VMDefaultsCleanup&) const = default;
};

// Which preferences belong to a VM. Prefixes end with their separator.
struct VMDefaultsRules {
    // A key of such a prefix followed by a VM identifier belongs to that VM.
    std::vector<std::string> idSuffixedPrefixes;
    // A key of such a prefix whose value is a VM identifier belongs to that VM.
    std::vector<std::string> idValuedPrefixes;
    // Lists of strings that may hold VM identifiers.
    std::vector<std::string> idListKeys;
    // Lists of file paths.
    std::vector<std::string> pathListKeys;
    bool operator==(const VMDefaultsRules&) const = default;

    // The system's own per-VM preferences.
    static const VMDefaultsRules& standard();
    // A list of strings, else none.
    static std::optional<std::vector<std::string>> stringList(const Json& value);

    // Pure: `defaults` is a snapshot of the whole store, a JSON object.
    VMDefaultsCleanup cleanup(
        const UUID& vmID, const std::vector<std::string>& removedPaths, const Json& defaults) const;
};

namespace AppPreferences {
    // Deletes the VM's preferences and rewrites the per-VM lists without it and without the removed
    // paths; an emptied list loses its key. Gives the number of keys deleted plus lists rewritten.
    int cleanUpVMKeys(Preferences& preferences, const UUID& vmID, const std::vector<std::string>& removedPaths);
}

}
