#pragma once

#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/Downloads/DownloadsScan.h"
#include "QuillmoorKit/Downloads/ImageDownloader.h"
#include "QuillmoorKit/Downloads/InstallCoordinator.h"

#include <optional>
#include <string>
#include <vector>

namespace qm {

// The model of the Downloads pane. Here: its rules and texts, which need no library model.
class DownloadsModel {
public:
    // One cached image as the pane lists it.
    struct ImageRow {
        CachedImage image;
        std::string title;
        std::vector<ImageReference> references;
        bool operator==(const ImageRow&) const = default;
    };

    // A warning alert whose first button confirms and destroys; only that answer acts.
    struct Alert {
        std::string title;
        std::string message;
        std::string confirmTitle;
        std::string cancelTitle;
        bool operator==(const Alert&) const = default;
    };

    // The last error a cancelled download leaves on the pending install.
    static constexpr const char* downloadCanceled = "The download was canceled.";

    // A VM with a readable configuration counts when its pending install, without a last error,
    // downloads from a remote URL and is downloading or has no task in the coordinator.
    // Taken by pointer, as the items share theirs: a library's worth of copies is costly.
    static bool hasUnfinishedDownload(const UUID& id, const VMConfig* config, const InstallCoordinator& installs);

    // The progress of a paused VM's row: what its unfinished download holds, with the total from
    // the sidecar, else from the source; none without a remote pending install.
    static std::optional<DownloadProgress> pausedProgress(const VMConfig* config, const DownloadsScan& scan);

    static Alert cancelDownloadAlert(const std::string& vmName, bool deletesDownloadedData);
    static Alert deleteImageAlert(const ImageRow& row);
    static Alert deleteUnfinishedAlert(const PartialDownload& partial);
    static Alert removeUnusedAlert(const CacheCleanupPlan& plan);
};

}
