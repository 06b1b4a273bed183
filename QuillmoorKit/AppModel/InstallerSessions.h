#pragma once

#include "QuillmoorKit/AppModel/Prompter.h"
#include "QuillmoorKit/Downloads/InstallerSession.h"
#include "QuillmoorKit/Runtime/VMItem.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qm {

class AppModel;

// The library's side of a Linux (or other UEFI) install from a disc: which stage a VM is in, what
// happens when its guest stops by itself, and the questions asked before resuming a state saved on
// a still empty disk and before closing a running installer's window. Main queue only.
namespace InstallerSessions {

    inline constexpr const char* discardFreshTitle = "Discard Suspended State and Start Fresh";
    inline constexpr const char* tryToResumeTitle = "Try to Resume";

    // For the views: judged by the allocation the item last measured.
    InstallerSession::Stage installerStage(const VMItem& item);
    // For the run rules: the disk measured now and, while the VM runs, the disc in its drive.
    InstallerSession::Stage refreshInstallerStage(const VMItem& item);
    // The system being installed, as the texts name it; never empty.
    std::string distributionName(const VMItem& item);

    // The guest stopped by itself. True when it was an installer session's stop and was handled.
    bool installerGuestStopped(AppModel& model, const std::shared_ptr<VMItem>& item);
    // Before a start: false stops it without another word.
    bool confirmEmptyDiskSavedState(AppModel& model, const std::shared_ptr<VMItem>& item, bool recovery);
    // The close button of a running installer's window; none when the person cancelled.
    void confirmInstallerWindowClose(AppModel& model, const std::shared_ptr<VMItem>& item,
        std::function<void(std::optional<InstallerSession::CloseDecision>)> completion);

    enum class FinishedAnswer { ejectAndStart, startInstallerAgain, notNow };
    // "Finished Installing?", asked app-modally.
    FinishedAnswer confirmInstallerFinished(Prompter& prompter, const std::string& name);

}

}
