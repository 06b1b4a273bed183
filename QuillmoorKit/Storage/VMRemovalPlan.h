#pragma once

#include "Platform/Core/UUID.h"
#include "QuillmoorKit/Bundles/VMBundle.h"
#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/Downloads/ImageCache.h"
#include "QuillmoorKit/Downloads/ImageCacheIndex.h"
#include "QuillmoorKit/Storage/StorageMeasure.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qm {

class QEMUProcessProbe;

// The folders where the system keeps a VM's files outside its package, and the only places outside
// the package from which a removal deletes anything. Held standardized.
struct VMRemovalLocations {
    std::filesystem::path disposableRoot;
    std::filesystem::path engineRuns;
    std::filesystem::path imageCache;
    std::filesystem::path shareRoot;

    // Without `shareRoot`: "Share" beside the image cache.
    VMRemovalLocations(const std::filesystem::path& disposableRoot, const std::filesystem::path& engineRuns,
        const std::filesystem::path& imageCache, std::optional<std::filesystem::path> shareRoot = std::nullopt);
    bool operator==(const VMRemovalLocations&) const = default;

    // The system's own folders; nothing is created.
    static VMRemovalLocations standard();
    // The folders offered to the emptied-folder clean-up, in order.
    std::vector<std::filesystem::path> cleanupFolders() const;
    // The folder that holds the image cache.
    std::filesystem::path cacheRoot() const { return imageCache.parent_path(); }
};

// Something the system keeps for the VM outside its package.
struct VMLeftover {
    enum class Kind { disposableCopy, workingFolder, engineRunRecord, unfinishedDownload };

    Kind kind = Kind::disposableCopy;
    // Removing the leftover means removing all of them.
    std::vector<std::filesystem::path> urls;
    int64_t bytes = 0;
    bool operator==(const VMLeftover&) const = default;

    // The first URL's path, or the kind's stored text when there is none.
    std::string id() const;
    static std::string title(Kind kind);
};

std::string_view toString(VMLeftover::Kind kind);
template <> std::optional<VMLeftover::Kind> fromString<VMLeftover::Kind>(std::string_view text);

// A downloaded installer image that only the VM being removed uses.
struct InstallerCandidate {
    CachedImage image;
    // From the cache index, else the file name.
    std::string title;
    bool operator==(const InstallerCandidate&) const = default;
    const std::filesystem::path& id() const { return image.url; }
};

// Another VM of the library as the plan sees it.
struct VMNeighbor {
    VMBundle bundle;
    std::optional<VMConfig> config;
    bool operator==(const VMNeighbor&) const = default;
    // The configuration's name, else the package's folder name without extension.
    std::string name() const;
};

// Another VM using a file inside the package being removed.
struct VMDependency {
    enum class Kind { drive, disc, engineDisc, installSource };

    std::string vmName;
    Kind kind = Kind::drive;
    // Inside the package, without a leading "/".
    std::string relativePath;
    bool operator==(const VMDependency&) const = default;

    std::string sentence() const;
};

std::string_view toString(VMDependency::Kind kind);

// What removing one VM will do. Built from the disk once per request; plain values throughout.
struct VMRemovalPlan {
    VMBundle bundle;
    std::optional<UUID> vmID;
    std::string name;
    BundleUsage usage;
    std::vector<VMLeftover> leftovers;
    std::vector<InstallerCandidate> installers;
    VMRemovalLocations locations;
    std::vector<VMDependency> dependents;
    bool operator==(const VMRemovalPlan&) const = default;

    bool hasDependents() const { return !dependents.empty(); }
    // Why the VM can't be removed while others use its files; none without dependents.
    std::optional<std::string> dependentsMessage() const;
    bool mayShareBlocks() const { return usage.mayShareBlocks; }
    std::optional<std::string> sharingNote() const;
    int64_t bundleBytes() const { return usage.total(); }
    int64_t leftoverBytes() const;
    int64_t installerBytes() const;
    int64_t freedBytes(bool includingInstallers) const;
    std::string freedSizeText(bool includingInstallers) const;
    std::string breakdownText(bool includingInstallers) const;
    std::optional<std::string> leftoversSentence() const;

    // Reads the disk and never fails; what can't be read shrinks what is found. Blocks: call it
    // away from the main queue.
    static VMRemovalPlan build(const VMBundle& bundle, const std::optional<VMConfig>& config,
        const std::vector<VMNeighbor>& neighbors, const VMRemovalLocations& locations, const QEMUProcessProbe& probe);

    // The standardized absolute paths a VM points at: its outside drives and its engine's discs.
    static std::set<std::string> referencedPaths(const VMBundle& bundle, const std::optional<VMConfig>& config);
    static std::vector<std::filesystem::path> disposableCopies(const UUID& id, const VMRemovalLocations& locations);
    static std::vector<std::filesystem::path> workingFolders(const VMBundle& bundle);
    static std::vector<std::filesystem::path> engineRunRecords(
        const VMBundle& bundle, const std::filesystem::path& runRecords, const QEMUProcessProbe& probe);
    static std::optional<VMLeftover> unfinishedDownload(
        const VMConfig& config, const std::vector<VMConfig>& others, const std::filesystem::path& imageCache);
    static std::vector<InstallerCandidate> installerCandidates(const VMConfig& config,
        const std::vector<VMConfig>& others, const std::set<std::string>& protectedPaths,
        const std::filesystem::path& imageCache);
    static std::vector<VMDependency> findDependents(const VMBundle& bundle, const std::vector<VMNeighbor>& neighbors);
};

// Removes a VM from every record's users; true when any record listed it.
bool removeReferences(ImageCacheIndex& index, const UUID& id);

// Paths as the removal compares them.
namespace RemovalPaths {
    // "." and ".." resolved lexically, no trailing "/".
    std::string standardized(const std::filesystem::path& path);
    // Symbolic links resolved where the path exists, then standardized.
    std::string resolved(const std::filesystem::path& path);
    // `item` lies below `folder`: its path begins with the folder's followed by "/".
    bool isInside(const std::string& item, const std::string& folder);
    // Every entry of the folder, hidden ones included; none when it can't be listed.
    std::vector<std::filesystem::path> listing(const std::filesystem::path& folder);
}

}
