#pragma once

#include "Platform/Core/Date.h"
#include "Platform/Core/Json.h"
#include "Platform/Core/UUID.h"
#include "QuillmoorKit/Storage/VMDefaultsRules.h"
#include "QuillmoorKit/Storage/VMRemovalPlan.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

class QEMUProcessProbe;

// Something the system kept for VMs that no longer exist, or an installer no VM uses.
struct LeftoverItem {
    // In the order every grouping and text follows.
    enum class Kind { installer, unfinishedDownload, disposableCopy, shareArchive, engineRunRecord };
    static constexpr Kind allKinds[] = { Kind::installer, Kind::unfinishedDownload, Kind::disposableCopy,
        Kind::shareArchive, Kind::engineRunRecord };

    Kind kind = Kind::installer;
    std::string title;
    std::string detail;
    // Cleaning the item up removes all of them.
    std::vector<std::filesystem::path> urls;
    int64_t bytes = 0;
    bool operator==(const LeftoverItem&) const = default;

    // The first URL's path, else the title.
    std::string id() const;
    // The group title.
    static std::string kindTitle(Kind kind);
};

std::string_view toString(LeftoverItem::Kind kind);
template <> std::optional<LeftoverItem::Kind> fromString<LeftoverItem::Kind>(std::string_view text);

struct LeftoverReport {
    std::vector<LeftoverItem> items;
    VMDefaultsCleanup preferences;
    // Identifiers the image cache's index still names although no known VM has them.
    std::set<UUID> staleIndexIDs;
    bool operator==(const LeftoverReport&) const = default;

    struct Group {
        LeftoverItem::Kind kind = LeftoverItem::Kind::installer;
        std::vector<LeftoverItem> items;
        int64_t bytes = 0;
        bool operator==(const Group&) const = default;
    };
    // One per kind that has items, in kind order.
    std::vector<Group> groups() const;
    int64_t totalBytes() const;
    bool isEmpty() const;
    // Removed keys, rewritten lists and stale index identifiers.
    int settingsCount() const;
    // "Frees <size>: 2 downloaded installers, 3 saved settings."
    std::string summary() const;
};

struct LeftoverCleanupResult {
    // Items removed in full, and items without files.
    int64_t freedBytes = 0;
    std::vector<std::string> removedPaths;
    // File names of what couldn't be removed.
    std::vector<std::string> failures;
    bool operator==(const LeftoverCleanupResult&) const = default;

    std::string summary() const;
};

// Finds what the system's own folders hold for nobody, and removes a scanned set. Never touches
// anything outside the folders of `VMRemovalLocations`; the preferences are the caller's to apply.
// Everything blocks on the file system: call it away from the main queue.
namespace LeftoverScan {

    // A share folder younger than this may still be in use.
    constexpr int64_t shareArchiveMinimumAge = 3600;

    using PathExists = std::function<bool(const std::string& path)>;
    using Remove = std::function<void(const std::filesystem::path&)>;

    // Never fails and changes nothing. `inUseSources` are remote installer URLs treated as waited
    // for besides the neighbours' pending installs.
    LeftoverReport scan(const std::vector<VMNeighbor>& neighbors,
        const std::set<std::filesystem::path>& runningCopyFolders, const std::set<std::string>& inUseSources,
        const Json& defaults, const VMDefaultsRules& rules, const VMRemovalLocations& locations,
        const QEMUProcessProbe& probe, Date now, const PathExists& pathExists);

    // The preferences of every VM identifier not among `existingIDs`; `defaults` is a snapshot of
    // the whole store.
    VMDefaultsCleanup orphanedPreferences(const std::set<UUID>& existingIDs, const Json& defaults,
        const VMDefaultsRules& rules, const PathExists& pathExists);

    // Removes the report's files that lie inside the four folders, repairs the image cache's index
    // and removes the folders left empty.
    LeftoverCleanupResult cleanup(
        const LeftoverReport& report, const VMRemovalLocations& locations, const Remove& remove);

    // Removes each folder that holds nothing, or only an index naming no file beside it, in order
    // (so a parent listed after its children goes too once they went); gives those removed.
    std::vector<std::filesystem::path> removeEmptyFolders(const std::vector<std::filesystem::path>& folders);

}

}
