#pragma once

#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/Downloads/DownloadsModel.h"
#include "QuillmoorKit/Downloads/DownloadsScan.h"

#include <functional>
#include <memory>
#include <vector>

namespace qm {

// The Downloads pane's model over the library: what the image cache holds, the downloads that are
// paused or were interrupted, and the user's pause, resume and cancel of a VM's download. Scans run
// at utility priority and are published on the main queue in one step. Main queue only.
class LibraryDownloads {
public:
    struct PausedRow {
        std::shared_ptr<VMItem> item;
        DownloadProgress progress;
        bool operator==(const PausedRow&) const = default;
    };

    // `uptime` is the system's uptime in seconds, for the rescan throttle.
    LibraryDownloads(AppModel& model, ImageCache cache, std::function<double()> uptime);
    // A scan in flight resumes into this model, so it ends first.
    ~LibraryDownloads();
    LibraryDownloads(const LibraryDownloads&) = delete;
    LibraryDownloads& operator=(const LibraryDownloads&) = delete;

    // The application's one model, which its start-up sets; every view of the downloads reads it,
    // so they share one throttle.
    static std::shared_ptr<LibraryDownloads> shared();
    static void setShared(std::shared_ptr<LibraryDownloads> downloads);
    // The shared model when it follows `model`, else one of its own (previews and tests).
    static std::shared_ptr<LibraryDownloads> of(AppModel& model);
    // Seconds on the monotonic clock, which counts from boot.
    static double systemUptime();

    const std::vector<DownloadsModel::ImageRow>& images() const { return m_images; }
    const std::vector<PausedRow>& paused() const { return m_paused; }
    const std::vector<PartialDownload>& strayPartials() const { return m_strayPartials; }
    const CacheCleanupPlan& cleanup() const { return m_cleanup; }
    int64_t cacheBytes() const { return m_cacheBytes; }
    // Told after every publication.
    [[nodiscard]] Subscription observe(std::function<void()> changed);

    // Rescans unless the throttle holds it back; a request during a scan runs once it ends.
    void refresh(bool force);
    void apply(const DownloadsScan& scan);
    // The library's VMs with a download under way or paused, in library order.
    std::vector<std::shared_ptr<VMItem>> unfinishedDownloadItems() const;

    void pauseDownload(const std::shared_ptr<VMItem>& item);
    void resumeDownload(const std::shared_ptr<VMItem>& item);
    void cancelDownload(const std::shared_ptr<VMItem>& item);
    // Each asks first, deletes on the destructive answer (ignoring failures), then rescans the
    // cache and the storage overview.
    void deleteImage(const DownloadsModel::ImageRow& row);
    void deleteUnfinished(const PartialDownload& partial);
    // Works out the clean-up afresh; nothing to remove asks nothing.
    void removeUnusedImages();

    // The scan in flight, for tests.
    const Task<>& scanning() const { return m_scanning; }

private:
    // The configurations as the items share them: a library's worth of copies is costly on the
    // main queue.
    struct ScanInputs {
        std::vector<SharedVMConfig> configs;
        std::set<std::string> waitedFor;
        DownloadsScan scan(const ImageCache& cache) const;
    };
    ScanInputs scanInputs() const;
    Task<> scanTask();
    bool confirm(const DownloadsModel::Alert& texts);
    void filesChanged();
    bool inCache(const std::filesystem::path& file) const;

    AppModel& m_model;
    ImageCache m_cache;
    std::function<double()> m_uptime;
    RefreshThrottle m_throttle { 30 };
    std::vector<DownloadsModel::ImageRow> m_images;
    std::vector<PausedRow> m_paused;
    std::vector<PartialDownload> m_strayPartials;
    CacheCleanupPlan m_cleanup;
    int64_t m_cacheBytes = 0;
    Observable<uint64_t> m_revision { 0 };
    Task<> m_scanning;
};

}
