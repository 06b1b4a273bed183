#pragma once

#include "Platform/Concurrency/Observable.h"
#include "Quillmoor/Shell/AppDelegate.h"
#include "Quillmoor/Shell/MachineMenuController.h"
#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/AppModel/LibraryDownloads.h"
#include "QuillmoorKit/AppModel/VMWindowManager.h"
#include "QuillmoorKit/Runtime/AutoPauseController.h"
#include "QuillmoorKit/Runtime/KeepAwakeController.h"
#include "QuillmoorKit/Shell/QuitFlow.h"
#include "QuillmoorKit/Shell/StatusMenu.h"
#include "QuillmoorKit/Shell/SwitcherList.h"

#include <QPointer>
#include <QWidget>
#include <memory>

namespace tarnwell {
class DesktopMotionWatch;
}

namespace quillmoor {

class AppDelegate;
class AppModelWindowHost;
class BackgroundServices;
class CaptureWiring;
class QtPrompter;
class RemoteMachinesWiring;
class StatusMenuController;
class SwitcherController;
class TroubleshootingWindow;

// Makes the engines run real machines: the framework engine's and the QEMU engine's driver.
void registerEngines();

// What a real start of the application adds to the delegate: the prompter, the windows, the
// library model (which loads the library and starts watching it), the quit flow and the library
// window's content. Lives as long as the application.
class AppSession {
public:
    AppSession(AppDelegate& delegate, bool holdsInstanceLock);
    ~AppSession();
    AppSession(const AppSession&) = delete;
    AppSession& operator=(const AppSession&) = delete;

    qm::AppModel& model() const { return *m_model; }
    qm::QuitFlow& quitFlow() const { return *m_quit; }
    QtPrompter& prompter() const { return *m_prompter; }

    // Shows the library window with the model's VMs in it.
    void showLibrary();
    // The launch steps after the theme: the background services, then keeping the host awake.
    void startServices();
    BackgroundServices& services() const { return *m_services; }
    StatusMenuController& statusMenu() const { return *m_status; }
    void showAbout();
    void showTroubleshooting();
    void showProblemReport();
    SwitcherController& switcher() const { return *m_switcher; }

    // The Machine menu's entries that open other screens (VM settings, console, the shelf's
    // preview and rename, deleting); set before the library window first shows.
    MachineMenuHooks machineMenuHooks;

    // What a status menu item does, for the VM its row names.
    void perform(qm::StatusMenu::Command command, const std::optional<qm::UUID>& vm);

private:
    // Brings the application forward and shows, resumes or starts the chosen VM.
    void chooseInSwitcher(const qm::SwitcherEntry& entry);
    // What the quit flow decides, and that decision handed to the delegate after an answer.
    TerminateReply decideTermination();
    void terminateAfterAnswer();

    AppDelegate& m_delegate;
    std::unique_ptr<tarnwell::DesktopMotionWatch> m_motionWatch;
    std::unique_ptr<QtPrompter> m_prompter;
    std::unique_ptr<AppModelWindowHost> m_windowHost;
    std::unique_ptr<qm::VMWindowManager> m_windows;
    std::shared_ptr<qm::AppModel> m_model;
    std::shared_ptr<qm::LibraryDownloads> m_downloads;
    std::unique_ptr<CaptureWiring> m_captureWiring;
    std::unique_ptr<qm::QuitFlow> m_quit;
    // The quit asks whether to lose the runs nothing could record.
    bool m_askingAboutUnrecordedRuns = false;
    std::unique_ptr<RemoteMachinesWiring> m_remoteMachines;
    std::unique_ptr<StatusMenuController> m_status;
    std::unique_ptr<BackgroundServices> m_services;
    std::unique_ptr<SwitcherController> m_switcher;
    std::shared_ptr<qm::KeepAwakeController> m_keepAwake;
    std::shared_ptr<qm::AutoPauseController> m_autoPause;
    std::unique_ptr<TroubleshootingWindow> m_troubleshooting;
    QPointer<QWidget> m_report;
    QPointer<QWidget> m_about;
    qm::Subscription m_updateBadge;
    qm::Subscription m_privacyChanges;
};

// What the switcher lists: the library's VMs, then the throw-away runs.
std::vector<qm::SwitcherCandidate> switcherCandidates(const qm::AppModel& model);

// The launch clean-up: copies of throw-away runs and staging folders left by interrupted
// operations. This is the one place that starts it.
void sweepLeftoverStagingAtLaunch(qm::AppModel& model);

}
