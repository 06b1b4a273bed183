#pragma once

#include "Quillmoor/VMWindow/VMWindowHost.h"
#include "QuillmoorKit/AppModel/AppModelTestSupport.h"

#include <QString>
#include <memory>

class QWidget;

namespace quillmoor {

// A host with fixed answers, for windows shown without a library: the screenshot catalogue and
// the tests. Records what the window asked of it.
struct FixedWindowHost : VMWindowHost {
    std::vector<std::pair<qm::VMAction, qm::UUID>> performed;
    std::optional<qm::InstallPhase> phase;
    bool downloadPaused = false;
    qm::InstallerSession::Stage stage = qm::InstallerSession::Stage::none;
    std::optional<qm::UUID> keyVM;
    int snapshots = 0;

    void perform(qm::VMAction action, const std::shared_ptr<qm::VMItem>& item) override;
    void takeSnapshot(const std::shared_ptr<qm::VMItem>&) override { ++snapshots; }
    void discardSavedStateAndStart(const std::shared_ptr<qm::VMItem>&) override { }
    void finishInstallerSession(const std::shared_ptr<qm::VMItem>&) override { }
    void retryInstall(const std::shared_ptr<qm::VMItem>&) override { }
    void resumeDownload(const std::shared_ptr<qm::VMItem>&) override { }
    bool windowsInstallerIsAttached(const qm::VMItem&) const override { return setupDiscs; }
    bool ejectWindowsInstaller(const std::shared_ptr<qm::VMItem>&) override { return !(setupDiscs = false); }
    std::optional<qm::InstallPhase> installPhase(const qm::UUID&) const override { return phase; }
    bool isDownloadPaused(const qm::UUID&) const override { return downloadPaused; }
    qm::InstallerSession::Stage installerStage(const qm::VMItem&) const override { return stage; }
    std::string distributionName(const qm::VMItem&) const override { return "Linux"; }
    bool isBusy(const qm::UUID&) const override { return busy; }
    bool isDisposable(const qm::UUID&) const override { return disposable; }
    void setKeyWindowVM(std::optional<qm::UUID> vm) override { keyVM = vm; }
    std::optional<qm::UUID> keyWindowVM() const override { return keyVM; }
    qm::Prompter& prompter() override { return prompts; }
    bool hasSpaceToSuspend(const qm::VMItem&) const override { return enoughSpace; }
    void confirmStopAndDiscard(const std::shared_ptr<qm::VMItem>&) override { ++discardsAsked; }
    qm::VMActivity* activity() override { return activityRegistry; }
    qm::Observable<std::set<qm::UUID>>* recoveryBoots() override { return &recoveryStarts; }
    qm::AutoPauseController* autoPause() override { return autoPauseController; }

    qm::testing::ScriptedPrompter prompts;
    bool enoughSpace = true;
    bool setupDiscs = false;
    bool busy = false;
    bool disposable = false;
    int discardsAsked = 0;
    qm::VMActivity* activityRegistry = nullptr;
    qm::AutoPauseController* autoPauseController = nullptr;
    qm::Observable<std::set<qm::UUID>> recoveryStarts;
};

// A library item of a sample VM, not on disk, whose runner never finishes starting.
std::shared_ptr<qm::VMItem> sampleVMItem(const QString& name, bool installed = true);
// Puts the item's runner into `starting` for good.
void startForever(const std::shared_ptr<qm::VMItem>& item);

// Sample VM windows in the stages the catalogue shows: "stopped", "problem", "installer",
// "starting", "recovery" (starting after a start in Recovery), "installing" (a Debian install at
// 42%), "setup" (Windows with Setup's discs still in).
QWidget* sampleVMWindow(const QString& stage);

}
