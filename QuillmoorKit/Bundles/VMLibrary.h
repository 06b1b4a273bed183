#pragma once

#include "QuillmoorKit/Bundles/FileCloner.h"
#include "QuillmoorKit/Bundles/VMBundle.h"
#include "QuillmoorKit/Configuration/VMConfig.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// One package found by a scan: its configuration, or why it couldn't be loaded.
struct LibraryEntry {
    VMBundle bundle;
    std::optional<VMConfig> config;
    std::optional<std::string> problem;

    // The package's path: the identity in lists and selections.
    std::string id() const { return bundle.id(); }
    bool operator==(const LibraryEntry&) const = default;
};

// The library folder: its scan and the naming of the packages in it. Every operation reads the
// folder anew.
struct VMLibrary {
    std::filesystem::path root;

    // Offered every package before it is read, so that an engine VM without Config.json gets one.
    using AdoptBundle = std::function<void(const VMBundle&)>;

    // The packages in `root`, then the outside ones not already found, in Finder order. Never fails.
    std::vector<LibraryEntry> scan(
        const std::vector<std::filesystem::path>& outside, const AdoptBundle& adoptBundle = {}) const;

    // A name fit for a file name: no "/" or ":", no control characters, no leading dots, at most
    // 120 characters, never empty.
    static std::string sanitizedName(std::string_view name);
    // The name, else the name with " 2", " 3" ... appended, whichever is first not taken (in any case).
    static std::string uniqueName(std::string_view name, const std::set<std::string>& taken);
    // A package name (without extension) not used in `root`; `leavingOut` may be reused.
    std::string uniqueBundleName(
        std::string_view name, const std::optional<std::string>& leavingOut = std::nullopt) const;

    // Creates `root` when missing, then the package, named after the VM.
    VMBundle createBundle(const VMConfig& config) const;
    // Stores the trimmed name in Config.json, then renames the folder when it lies in `root`.
    VMBundle rename(const VMBundle& bundle, std::string_view newName) const;
    // Moves an item to the user's Trash; gives where it went.
    static std::optional<std::filesystem::path> moveToTrash(const std::filesystem::path& item);

    // The entries that must give up their identifier to another entry with the same one.
    static std::vector<LibraryEntry> duplicateIdentities(
        const std::vector<LibraryEntry>& entries, const std::set<std::string>& preferredPaths);

    // "<name> copy", made unique among the packages of `root`.
    std::string uniqueCopyName(std::string_view name) const;

    struct Duplicate {
        VMBundle bundle;
        CloneMethod method;
    };
    // Copies a package into `root` as a new VM with its own identity and no history.
    Duplicate duplicate(const VMBundle& source, const std::optional<std::string>& name, const FileCloner& cloner,
        const CopyProgress& progress = {}) const;
};

// A copy of the configuration with a new id and new MAC addresses; nothing else changes.
VMConfig withFreshIdentity(const VMConfig& config);

}
