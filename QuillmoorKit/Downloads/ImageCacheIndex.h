#pragma once

#include "Platform/Core/UUID.h"
#include "QuillmoorKit/Configuration/InstallSource.h"
#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/Downloads/ImageCache.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qm {

struct CachedImageRecord {
    std::optional<std::string> title;
    std::optional<std::string> sourceURL;
    std::vector<UUID> usedBy;
    bool operator==(const CachedImageRecord&) const = default;
};

struct ImageReference {
    // Weakest first; a VM is listed once, with its strongest kind.
    enum class Kind { installedFrom, pendingInstall, attached };
    UUID vmID;
    std::string vmName;
    Kind kind = Kind::installedFrom;
    bool operator==(const ImageReference&) const = default;
};

// `Index.json` in the image cache: which VMs were installed from which image. Advisory: a missing
// or damaged index reads as empty, and callers ignore failed saves.
struct ImageCacheIndex {
    static constexpr const char* fileName = "Index.json";

    int64_t schemaVersion = 1;
    std::map<std::string, CachedImageRecord> records;
    bool operator==(const ImageCacheIndex&) const = default;

    static std::filesystem::path url(const std::filesystem::path& cacheFolder) { return cacheFolder / fileName; }
    static ImageCacheIndex load(const ImageCache& cache);
    void save(const ImageCache& cache) const;

    // Loads, changes and saves the index as one step; `change` answers whether there is anything
    // to save. Every writer in the process goes through here, so a change made at the same moment
    // by another writer is never lost.
    static void update(const ImageCache& cache, const std::function<bool(ImageCacheIndex&)>& change);

    std::optional<CachedImageRecord> record(const std::filesystem::path& image) const;
    void recordUse(const UUID& vm, const std::filesystem::path& image, const std::optional<std::string>& title,
        const std::optional<std::string>& sourceURL);
    // Records an install's use of an image in the standard cache; images elsewhere are not indexed.
    static void recordImageUse(const UUID& vm, const std::filesystem::path& image, const InstallSource& source);
    static void recordImageUse(
        const UUID& vm, const std::filesystem::path& image, const InstallSource& source, const ImageCache& cache);
    bool prune(const std::set<std::string>& keep);
    std::vector<ImageReference> references(
        const std::filesystem::path& image, const ImageCache& cache, const std::vector<VMConfig>& configs) const;
    // The same, for configurations held elsewhere (a library's worth is costly to copy).
    std::vector<ImageReference> references(
        const std::filesystem::path& image, const ImageCache& cache, const std::vector<const VMConfig*>& configs) const;
};

namespace ImageUsage {
    std::optional<std::string> usedByText(const std::vector<ImageReference>& references);
    std::string deletionNote(const std::vector<ImageReference>& references);
    std::string quotedNames(const std::vector<std::string>& names);
}

}
