#pragma once

#include "Quillmoor/VMSettings/VMSettingsEditors.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>

namespace qm {
struct Alert;
struct AlertResponse;
class AppModel;
class Preferences;
class ScreenshotPrivacy;
struct UUID;
class VMItem;
class VMSettingsModel;
}

namespace quillmoor {

class VMSettingsView;

// One VM's settings window: owns the model and the view, asks before unsaved changes are lost,
// and tells the library model which VM's settings are in front.
class VMSettingsWindowController : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* frameKey = "window.QuillmoorVMSettings";
    using SheetPresenter = std::function<void(const qm::Alert&, std::function<void(qm::AlertResponse)>)>;

    VMSettingsWindowController(std::shared_ptr<qm::VMSettingsModel> model, std::weak_ptr<qm::AppModel> app,
        const VMSettingsEditors& editors, qm::ScreenshotPrivacy& privacy, qm::Preferences& preferences,
        QWidget* parent = nullptr);
    ~VMSettingsWindowController() override;

    const std::shared_ptr<qm::VMSettingsModel>& model() const { return m_model; }
    VMSettingsView* view() const { return m_view; }
    // Releases what the window holds and runs `onClose` once.
    void tearDown();
    // Closes without asking (the VM is being removed); unsaved edits are dropped.
    void closeWithoutAsking();
    void refreshTitle();

    std::function<void()> onClose;
    // Shows an alert as a sheet on this window; a window-modal message box unless replaced.
    SheetPresenter presentSheet;

Q_SIGNALS:
    // The question a close with changes asks was answered: `closes` once saved or discarded, false
    // where the window stays (Cancel, or a save that didn't go through).
    void closeAnswered(bool closes);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void askBeforeClosing();

    std::shared_ptr<qm::VMSettingsModel> m_model;
    std::weak_ptr<qm::AppModel> m_app;
    qm::Preferences& m_preferences;
    VMSettingsView* m_view;
    bool m_closesWithoutAsking = false;
    bool m_tornDown = false;
    bool m_placed = false;
    std::shared_ptr<void> m_following;
};

// The open settings windows, at most one per VM.
class VMSettingsWindowManager {
public:
    static VMSettingsWindowManager& shared();

    // Opens the VM's settings window or brings its open one forward; nothing for a VM whose
    // settings can't be read.
    VMSettingsWindowController* show(const std::shared_ptr<qm::VMItem>& item);
    VMSettingsWindowController* controller(const qm::UUID& vm) const;
    // The VM went away: its window closes without asking.
    void closeWithoutAsking(const qm::UUID& vm);
    size_t count() const { return m_controllers.size(); }

    // What the windows are made with; the application sets them once.
    std::function<std::shared_ptr<qm::AppModel>()> appModel;
    VMSettingsEditors editors = VMSettingsEditors::standard();
    qm::Preferences* preferences = nullptr;
    qm::ScreenshotPrivacy* privacy = nullptr;
    // Told when a VM's effective screenshot privacy changed while its window was open.
    std::function<void(const std::shared_ptr<qm::VMItem>&)> privacyChanged;
    // Brings the application forward (showing its Dock icon again when it was hidden).
    std::function<void()> activateApplication;
    // Gives each new window the application's main menu.
    std::function<void(VMSettingsWindowController&)> addMainMenu;
    // Given each new window before it shows (tests script its sheets).
    std::function<void(VMSettingsWindowController&)> prepare;

private:
    std::map<qm::UUID, QPointer<VMSettingsWindowController>> m_controllers;
};

}
