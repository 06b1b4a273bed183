#pragma once

#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/Downloads/ImageCache.h"

#include <exception>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qm {

// What cancelling an install deletes, and how the user is asked.
namespace InstallCancellation {
    struct Prompt {
        std::string title;
        std::string message;
        std::string actionTitle;
        std::string cancelTitle;
        bool operator==(const Prompt&) const = default;
    };
    std::optional<std::string> discardableDownload(
        const PendingInstall& install, const std::vector<PendingInstall>& others);
    bool deletesDownload(const PendingInstall& install, bool isDownloading);
    Prompt prompt(const std::string& vmName, bool deletesDownloadedData);
}

namespace InstallInterruption {
    // True when the install step ended because it was cancelled rather than because it failed.
    bool isCancellation(const std::exception_ptr& error, bool taskCancelled);
}

namespace InstallConfigMerge {
    // Keeps the user's edits made during the install, carrying over only what the install changed.
    VMConfig merge(const VMConfig& installed, const VMConfig& before, const std::optional<VMConfig>& latest);
}

namespace MacOSRunLimit {
    inline constexpr int limit = 2;
    bool canStart(int running, int installing, int other);
    std::vector<UUID> admitted(const std::vector<UUID>& queue, int inUse);
}

namespace ImageDiscardPolicy {
    bool shouldDiscard(const std::string& remoteURL, const UUID& vm, const std::vector<VMConfig>& configs,
        const ImageCache& cache, const std::set<std::string>& urlsInUseElsewhere);
}

}
