#pragma once

#include "Platform/Core/UUID.h"
#include "QuillmoorKit/Control/VMRemovalMode.h"
#include "QuillmoorKit/Rules/VMProblem.h"
#include "QuillmoorKit/Runtime/VMItem.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm {

// The other parts of the application that the library model tells or asks about a VM. Each is a
// hook that the application sets once the part exists; an unset hook does nothing and answers
// the neutral value named beside it. Main queue only.
struct AppServices {
    using ItemHook = std::function<void(const std::shared_ptr<VMItem>&)>;
    using RunStateHook = std::function<void(const std::shared_ptr<VMItem>&, bool active)>;

    // Thumbnails: follow the VM's run; capture its screen now (both for the VM window).
    RunStateHook updateThumbnails;
    ItemHook captureThumbnailNow;
    // Guest integration, network discovery and the Linux tools disc.
    RunStateHook guestServicesRunStateChanged;
    RunStateHook guestNetworkRunStateChanged;
    RunStateHook linuxToolsDiscRunStateChanged;
    // Told when a VM stopped: its serial console, screen recording and host USB devices.
    std::function<void(const UUID&)> detachSerialConsole;
    ItemHook stopRecordingIfStopped;
    ItemHook releaseUSBDevices;
    // The run-time controllers.
    RunStateHook autoPauseActivityChanged;
    RunStateHook memoryBalloonActivityChanged;
    // The sleep coordinator forgets a VM it paused for host sleep.
    std::function<void(const UUID&)> forgetSleepPause;

    // The guest stopped by itself: the Windows installer question takes a Windows guest's stop
    // (true) or leaves it to the installer-session rules (false when unset).
    std::function<bool(const std::shared_ptr<VMItem>&)> promptToEjectWindowsInstaller;
    // Whether the identifier names a remote machine of the shelf; false when unset.
    std::function<bool(const UUID&)> isRemoteMachine;
    // The throw-away copies of runs without saving changes; none when unset.
    std::function<std::vector<std::shared_ptr<VMItem>>()> disposableItems;
    // The active throw-away copy of a VM, if one runs; none when unset.
    std::function<std::shared_ptr<VMItem>(const VMItem&)> activeCopy;
    // Tells of every change to the throw-away copies: one made or gone, or a change of one's run.
    // Nothing is told when unset.
    std::function<std::vector<Subscription>(std::function<void()>)> observeCopies;
    // Why a throw-away copy or its original can't start now; none when unset.
    std::function<std::optional<VMProblem>(const VMItem&)> disposableLaunchProblem;
    // Why no VM at rest may start now, as the quit stops the running ones; none when unset.
    std::function<std::optional<VMProblem>(const VMItem&)> quitLaunchProblem;
    // Opens a template's new-VM prompt instead of running the template; nothing when unset.
    std::function<void(const std::shared_ptr<VMItem>&, bool startNow, bool recovery)> startTemplate;
    // The new-VM assistant's name prompt for a template: proposes a name not among `names`, and
    // answers with the trimmed name and "Start it now", or not at all on Cancel. Unset: no copy.
    std::function<void(const std::shared_ptr<VMItem>& templateItem, const std::vector<std::string>& names,
        bool startNow, std::function<void(std::string name, bool startNow)> answer)>
        newFromTemplatePrompt;
    // Why the engine can't run a configuration; the installed engine is asked when unset.
    std::function<std::optional<VMProblem>(const VMConfig&)> engineNeededProblem;
    // Deletes a VM without asking, installers it alone used included: for good, or to the Trash
    // with its ledger record; nothing when unset.
    std::function<void(const std::shared_ptr<VMItem>&, VMRemovalMode)> requestDelete;
    // Rescans the image cache (forced) and the storage overview after downloads changed.
    std::function<void()> downloadsChanged;
    // Offered every bundle before a scan reads it (an engine VM without Config.json gets one).
    // Called away from the main queue.
    std::function<void(const VMBundle&)> adoptBundle;
    // The path of the disc in the running VM's removable drive.
    std::function<std::optional<std::string>(const VMItem&)> liveDiscPath;
    // Shows files selected in the desktop's file manager (an exported archive).
    std::function<void(const std::vector<std::filesystem::path>&)> revealInFileManager;
    // Brings the application forward (after files were opened from the desktop).
    std::function<void()> activateApplication;
    // Whether the tray icon is shown, so texts may send a person there; false when unset.
    std::function<bool()> trayIconShown;
    // Exports and copies that a killed process left unfinished, found at launch: each one's VM by
    // name and its progress title ("Exporting…"), to be said once.
    std::function<void(const std::vector<std::pair<std::string, std::string>>& nameAndTitle)> tellUnfinishedWork;

    // Every hook above by name, with whether it is set: start-up's check that none is forgotten.
    std::vector<std::pair<std::string_view, bool>> hooks() const
    {
        return {
            { "updateThumbnails", bool(updateThumbnails) },
            { "captureThumbnailNow", bool(captureThumbnailNow) },
            { "guestServicesRunStateChanged", bool(guestServicesRunStateChanged) },
            { "guestNetworkRunStateChanged", bool(guestNetworkRunStateChanged) },
            { "linuxToolsDiscRunStateChanged", bool(linuxToolsDiscRunStateChanged) },
            { "detachSerialConsole", bool(detachSerialConsole) },
            { "stopRecordingIfStopped", bool(stopRecordingIfStopped) },
            { "releaseUSBDevices", bool(releaseUSBDevices) },
            { "autoPauseActivityChanged", bool(autoPauseActivityChanged) },
            { "memoryBalloonActivityChanged", bool(memoryBalloonActivityChanged) },
            { "forgetSleepPause", bool(forgetSleepPause) },
            { "promptToEjectWindowsInstaller", bool(promptToEjectWindowsInstaller) },
            { "isRemoteMachine", bool(isRemoteMachine) },
            { "disposableItems", bool(disposableItems) },
            { "activeCopy", bool(activeCopy) },
            { "observeCopies", bool(observeCopies) },
            { "disposableLaunchProblem", bool(disposableLaunchProblem) },
            { "quitLaunchProblem", bool(quitLaunchProblem) },
            { "startTemplate", bool(startTemplate) },
            { "newFromTemplatePrompt", bool(newFromTemplatePrompt) },
            { "engineNeededProblem", bool(engineNeededProblem) },
            { "requestDelete", bool(requestDelete) },
            { "downloadsChanged", bool(downloadsChanged) },
            { "adoptBundle", bool(adoptBundle) },
            { "liveDiscPath", bool(liveDiscPath) },
            { "revealInFileManager", bool(revealInFileManager) },
            { "activateApplication", bool(activateApplication) },
            { "trayIconShown", bool(trayIconShown) },
            { "tellUnfinishedWork", bool(tellUnfinishedWork) },
        };
    }
};

}
