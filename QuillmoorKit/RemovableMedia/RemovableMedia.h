#pragma once

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Core/Preferences.h"
#include "QuillmoorKit/Configuration/DriveConfig.h"
#include "QuillmoorKit/Rules/VMProblem.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm {

class VMItem;

// A VM's CD/DVD drive as its menus show and change it.
namespace RemovableMedia {
    inline constexpr const char* changeFailedTitle = "Couldn't Change the Disc";
    // The file-name extensions the open panel offers, in order.
    const std::vector<std::string>& discExtensions();

    // The drive's state: the configured disc, the one in the running machine, and whether it runs.
    RemovableMediaStatus currentStatus(const VMItem& item);
    // "Choose an arm64 disc image." for Linux guests and unread configurations, else "Choose a disc image.".
    std::string panelMessage(const VMItem& item);
    // "CD/DVD · <disc> [· <note>]".
    std::string toolTip(const VMItem& item);

    // What the toolbar's menu lists.
    struct Menu {
        bool exists = true;
        std::string discTitle;
        std::optional<std::string> discPath;
        std::optional<std::string> note;
        std::vector<std::string> recent;
        bool canEject = false;
    };
    Menu menu(
        const VMItem* item, const Preferences& preferences, const std::function<bool(const std::string&)>& exists);

    // The path as stored and compared: absolute, with dot and dot-dot components resolved.
    std::string standardizedPath(const std::filesystem::path& path);
    std::vector<std::string> recentDiscs(const Preferences& preferences);
    void rememberRecentDisc(Preferences& preferences, const std::string& path);

    // Puts a disc in (or, with none, takes it out of) the VM's configuration and hands the running
    // machine the change through `applyLive`. Nothing for engine VMs, unread configurations, the
    // same disc again or an eject of nothing. A failed save is the problem to show.
    std::optional<VMProblem> changeDisc(VMItem& item, const std::optional<std::filesystem::path>& disc,
        Preferences& preferences, const std::function<void(VMItem&)>& applyLive);

    // Brings the running machine's disc in line with the configured one where it can change discs
    // while it runs: the disc in it comes out, then the configured one goes in. The failure to
    // show, when there is one, arrives through `failed`.
    // What a failed live change tells: the configured disc is there at the next start.
    VMProblem liveChangeProblem(const std::string& vmName, bool inserting, std::exception_ptr error);
    void applyConfiguredDisc(
        const std::shared_ptr<VMItem>& item, int64_t hostMajorVersion, std::function<void(const VMProblem&)> failed);
    // A VM's run changed: a disc changed during the last run is forgotten, and a VM that became
    // active with an installer disc configured has its disc brought in line once it runs. The wait
    // ends when it stops or fails, or after 120 half-second sleeps.
    void runStateChanged(const std::shared_ptr<VMItem>& item, bool active, MainQueue& queue, int64_t hostMajorVersion,
        std::function<void(const VMProblem&)> failed);
}

}
