#pragma once

#include "QuillmoorKit/Downloads/ImageCacheIndex.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qm {

// One unfinished download in the cache folder.
struct PartialDownload {
    std::filesystem::path url;
    std::optional<std::string> remoteURL;
    int64_t allocatedBytes = 0;
    std::optional<int64_t> expectedBytes;
    std::optional<Date> modified;
    bool operator==(const PartialDownload&) const = default;

    // None unless the entry is a regular file named "<name>.download".
    static std::optional<PartialDownload> make(const std::filesystem::path& entry);
    std::string displayName() const { return url.stem().string(); }
};

std::vector<PartialDownload> partialDownloads(const ImageCache& cache);
int64_t sizeOnDisk(const ImageCache& cache);
// The bytes on disk of the cloud images kept in the cache (qcow2, img and raw files), which new VMs
// start from and which no installer list shows.
int64_t cloudImageBytes(const ImageCache& cache);
void removePartial(const PartialDownload& partial);

struct CacheCleanupPlan {
    std::vector<CachedImage> images;
    std::vector<PartialDownload> partials;
    bool operator==(const CacheCleanupPlan&) const = default;

    static CacheCleanupPlan make(const std::vector<CachedImage>& images, const std::vector<PartialDownload>& partials,
        const std::function<bool(const CachedImage&)>& isUsed, const std::set<std::string>& waitedFor);
    bool isEmpty() const { return images.empty() && partials.empty(); }
    int64_t totalBytes() const;
    size_t itemCount() const { return images.size() + partials.size(); }
    std::string summary() const;
};

// What the image cache holds, who uses it, and what a clean-up would remove.
struct DownloadsScan {
    struct Image {
        CachedImage image;
        std::string title;
        std::vector<ImageReference> references;
        bool operator==(const Image&) const = default;
    };
    struct PartialProgress {
        int64_t received = 0;
        std::optional<int64_t> expectedLength;
        bool operator==(const PartialProgress&) const = default;
    };

    std::vector<Image> images;
    std::vector<PartialDownload> strayPartials;
    std::map<std::string, PartialProgress> progress;
    CacheCleanupPlan cleanup;
    int64_t cacheBytes = 0;

    // `engineMedia`: the install and driver discs that engine VMs name in their own settings
    // document; images among them are in use although no configuration names them.
    static DownloadsScan scan(const ImageCache& cache, const std::vector<VMConfig>& configs,
        const std::set<std::string>& waitedFor, const std::set<std::filesystem::path>& engineMedia = {});
    // The same, for configurations held elsewhere (a library's worth is costly to copy).
    static DownloadsScan scan(const ImageCache& cache, const std::vector<const VMConfig*>& configs,
        const std::set<std::string>& waitedFor, const std::set<std::filesystem::path>& engineMedia = {});
};

// Lets rescans through at most once per interval, folding requests during a scan into one rerun.
struct RefreshThrottle {
    double interval = 30;
    std::optional<double> lastStarted;
    bool isRunning = false;
    bool isPending = false;

    explicit RefreshThrottle(double interval)
        : interval(interval)
    {
    }
    bool begin(bool forced, double now);
    bool finish(double now);
};

}
