#pragma once

#include "Quillmoor/VMWindow/VMWindowHost.h"
#include "QuillmoorKit/AppModel/VMWindowManager.h"

#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QEvent;

namespace qm {
class AppModel;
class Preferences;
}

namespace quillmoor {

class VMWindowController;

// The library model's window facts and operations, from the application's model.
class AppModelWindowHost : public VMWindowHost {
public:
    explicit AppModelWindowHost(std::function<std::shared_ptr<qm::AppModel>()> model)
        : m_model(std::move(model))
    {
    }
    void perform(qm::VMAction action, const std::shared_ptr<qm::VMItem>& item) override;
    void shutDownToClose(const std::shared_ptr<qm::VMItem>& item) override;
    void takeSnapshot(const std::shared_ptr<qm::VMItem>& item) override;
    void discardSavedStateAndStart(const std::shared_ptr<qm::VMItem>& item) override;
    void finishInstallerSession(const std::shared_ptr<qm::VMItem>& item) override;
    void retryInstall(const std::shared_ptr<qm::VMItem>& item) override;
    void resumeDownload(const std::shared_ptr<qm::VMItem>& item) override;
    bool windowsInstallerIsAttached(const qm::VMItem& item) const override;
    bool ejectWindowsInstaller(const std::shared_ptr<qm::VMItem>& item) override;
    std::optional<qm::InstallPhase> installPhase(const qm::UUID& vm) const override;
    bool isDownloadPaused(const qm::UUID& vm) const override;
    qm::InstallerSession::Stage installerStage(const qm::VMItem& item) const override;
    std::string distributionName(const qm::VMItem& item) const override;
    bool hasTrayIcon() const override;
    bool isBusy(const qm::UUID& vm) const override;
    bool isDisposable(const qm::UUID& vm) const override;
    void setKeyWindowVM(std::optional<qm::UUID> vm) override;
    std::optional<qm::UUID> keyWindowVM() const override;
    qm::Prompter& prompter() override;
    bool hasSpaceToSuspend(const qm::VMItem& item) const override;
    void confirmStopAndDiscard(const std::shared_ptr<qm::VMItem>& item) override;
    qm::VMActivity* activity() override;
    qm::Observable<std::set<qm::UUID>>* recoveryBoots() override;
    void openCustomKeys(const std::shared_ptr<qm::VMItem>& item) override;
    qm::AutoPauseController* autoPause() override { return autoPauseHook ? autoPauseHook() : nullptr; }

    // Runs without saving changes end through the model that keeps them.
    std::function<void(const std::shared_ptr<qm::VMItem>&)> stopAndDiscardHook;
    // The downloads window's model resumes downloads.
    std::function<void(const std::shared_ptr<qm::VMItem>&)> resumeDownloadHook;
    // The run-time services' idle controller, once they run.
    std::function<qm::AutoPauseController*()> autoPauseHook;

private:
    std::function<std::shared_ptr<qm::AppModel>()> m_model;
};

// The VM windows of the application, one per VM, as the library model opens, closes and
// refreshes them.
class QtVMWindowManager : public qm::VMWindowManager {
public:
    QtVMWindowManager(VMWindowHost& host, qm::Preferences& preferences);
    ~QtVMWindowManager() override;

    VMWindowController* window(const qm::UUID& vm) const;
    // Takes every VM window down at once, asking nothing (the end of the session), those closed
    // and not yet deleted too.
    void deleteAll();

    void show(const std::shared_ptr<qm::VMItem>& item) override;
    void close(const std::shared_ptr<qm::VMItem>& item, bool force) override;
    void refresh(const qm::UUID& vm) override;
    void closeSettings(const qm::UUID& vm) override;
    void showLibrary() override;

    bool hasWindow(const qm::UUID& vm) const override;
    bool isInFront(const qm::UUID& vm) const override;
    std::optional<qm::UUID> keyWindowVM() const override;
    [[nodiscard]] qm::Subscription monitorInput(std::function<bool(const qm::WindowInputEvent&)> handler) override;
    [[nodiscard]] qm::Subscription observeWindowChanges(std::function<void()> changed) override;
    [[nodiscard]] qm::Subscription observeOpenWindows(std::function<void()> changed) override;
    void captureThumbnail(const qm::UUID& vm) override;

    // Hooks of the neighbouring windows.
    std::function<void(const qm::UUID&)> closeSettingsWindow;
    std::function<void()> showLibraryWindow;
    // Gives each new VM window the application's main menu.
    std::function<void(VMWindowController&)> addMainMenu;
    // One screen thumbnail of the VM now (the thumbnail store's capture).
    std::function<void(const qm::UUID&)> captureThumbnailHook;

private:
    // The input event as the idle controller reads it, when `window` is one of the VM windows.
    std::optional<qm::WindowInputEvent> describeInput(QObject* window, QEvent* event) const;

    VMWindowHost& m_host;
    qm::Preferences& m_preferences;
    std::map<qm::UUID, QPointer<VMWindowController>> m_controllers;
    // Every window made, closed ones included: a closed window is deleted only on a later turn of
    // the event loop, and its menus reach the session's model meanwhile.
    std::vector<QPointer<VMWindowController>> m_made;
    // Counts every window opened or gone.
    qm::Observable<uint64_t> m_openings { 0 };
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}
