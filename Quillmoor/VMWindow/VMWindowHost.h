#pragma once

#include "Platform/Concurrency/Observable.h"
#include "QuillmoorKit/AppModel/Prompter.h"
#include "QuillmoorKit/Downloads/InstallPhase.h"
#include "QuillmoorKit/Downloads/InstallerSession.h"
#include "QuillmoorKit/Rules/VMAction.h"
#include "QuillmoorKit/Runtime/VMActivity.h"
#include "QuillmoorKit/Runtime/VMItem.h"

#include <memory>
#include <optional>
#include <set>
#include <string>

namespace qm {
class AutoPauseController;
}

namespace quillmoor {

// What a VM window asks of the library model: its facts about a VM and the operations the
// window's buttons start. Main thread only.
class VMWindowHost {
public:
    virtual ~VMWindowHost() = default;
    virtual void perform(qm::VMAction action, const std::shared_ptr<qm::VMItem>& item) = 0;
    // The shut down the window asks for as it closes; the window says itself when the guest ignores it.
    virtual void shutDownToClose(const std::shared_ptr<qm::VMItem>& item) { perform(qm::VMAction::shutDown, item); }
    virtual void takeSnapshot(const std::shared_ptr<qm::VMItem>& item) = 0;
    virtual void discardSavedStateAndStart(const std::shared_ptr<qm::VMItem>& item) = 0;
    virtual void finishInstallerSession(const std::shared_ptr<qm::VMItem>& item) = 0;
    virtual void retryInstall(const std::shared_ptr<qm::VMItem>& item) = 0;
    virtual void resumeDownload(const std::shared_ptr<qm::VMItem>& item) = 0;
    // Whether Windows Setup's discs are still in the VM; none without a library.
    virtual bool windowsInstallerIsAttached(const qm::VMItem&) const { return false; }
    // Takes Setup's discs out; false (after telling the user) when that failed.
    virtual bool ejectWindowsInstaller(const std::shared_ptr<qm::VMItem>&) { return false; }

    virtual std::optional<qm::InstallPhase> installPhase(const qm::UUID& vm) const = 0;
    virtual bool isDownloadPaused(const qm::UUID& vm) const = 0;
    virtual qm::InstallerSession::Stage installerStage(const qm::VMItem& item) const = 0;
    // The name of the system being installed ("Linux", "The system" without a better one).
    virtual std::string distributionName(const qm::VMItem& item) const = 0;
    // Whether the tray icon is shown, so a prompt may send a person there.
    virtual bool hasTrayIcon() const { return false; }
    virtual bool isBusy(const qm::UUID& vm) const = 0;
    virtual bool isDisposable(const qm::UUID& vm) const = 0;
    virtual void setKeyWindowVM(std::optional<qm::UUID> vm) = 0;
    virtual std::optional<qm::UUID> keyWindowVM() const = 0;

    virtual qm::Prompter& prompter() = 0;
    // The VM's volume has room for its suspended state.
    virtual bool hasSpaceToSuspend(const qm::VMItem& item) const = 0;
    // A run without saving changes: asks, and when confirmed ends the run (the window then closes).
    virtual void confirmStopAndDiscard(const std::shared_ptr<qm::VMItem>& item) = 0;
    // Opens the VM's settings on the page that edits its custom keys.
    virtual void openCustomKeys(const std::shared_ptr<qm::VMItem>&) { }
    // The registry of long operations the window's activity panel shows; none without one.
    virtual qm::VMActivity* activity() { return nullptr; }
    // The VMs whose current start was asked for in Recovery; none without a library.
    virtual qm::Observable<std::set<qm::UUID>>* recoveryBoots() { return nullptr; }
    // The controller that pauses idle VMs, whose paused VMs get their own overlay; none before
    // the run-time services start.
    virtual qm::AutoPauseController* autoPause() { return nullptr; }
};

}
