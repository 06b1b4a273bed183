/*
 * Builds the running application around one model and joins its parts through hooks. The
 * constructor makes the prompter and the VM windows first, the model from them, and then what
 * reads the model: captures, downloads, the quit flow, the tray menu, the switcher and the
 * background services. Many hooks hold the session and look a part up when they are called, so
 * they can be set before that part exists. `startServices` is a separate, later step that starts
 * the services, the shortcut and the run-time controllers. A quit passes the question about
 * unrecorded runs before the quit flow decides. The destructor lets the model's tasks finish, then
 * clears hooks held by objects that the session doesn't own.
 */
#include "Quillmoor/Shell/AppSession.h"

#include "Platform/Core/AppFolders.h"
#include "Platform/Core/Logger.h"
#include "Platform/Power/IdleSleepInhibitor.h"
#include "Platform/Power/PowerSupplies.h"
#include "Quillmoor/Library/DeletionNoticeView.h"
#include "Quillmoor/Library/DownloadsPane.h"
#include "Quillmoor/Library/LibraryWindow.h"
#include "Quillmoor/Library/ShelfPainting.h"
#include "Quillmoor/NewVM/NewFromTemplatePrompt.h"
#include "Quillmoor/NewVM/NewVMPresenter.h"
#include "Quillmoor/Prompts/QtPrompter.h"
#include "Quillmoor/Shell/AboutWindow.h"
#include "Quillmoor/Shell/AppDelegate.h"
#include "Quillmoor/Shell/BackgroundServices.h"
#include "Quillmoor/Shell/DesktopKeyNames.h"
#include "Quillmoor/Shell/HotKeyEvents.h"
#include "Quillmoor/Shell/KeyboardShortcutsWindow.h"
#include "Quillmoor/Shell/PanelPlacement.h"
#include "Quillmoor/Shell/ProblemReport.h"
#include "Quillmoor/Shell/RemoteMachinesWiring.h"
#include "Quillmoor/Shell/RevealInFiles.h"
#include "Quillmoor/Shell/ShellSettingsSections.h"
#include "Quillmoor/Shell/StatusMenuController.h"
#include "Quillmoor/Shell/SwitcherController.h"
#include "Quillmoor/Shell/SwitcherHotKey.h"
#include "Quillmoor/Shell/TroubleshootingWindow.h"
#include "Quillmoor/Shell/UpdateWindows.h"
#include "Quillmoor/Storage/StorageView.h"
#include "Quillmoor/VMSettings/MachineOptionsSection.h"
#include "Quillmoor/VMSettings/VMSettingsWindow.h"
#include "Quillmoor/VMWindow/CaptureWiring.h"
#include "Quillmoor/VMWindow/ConsoleWindow.h"
#include "Quillmoor/VMWindow/KeyboardCaptureController.h"
#include "Quillmoor/VMWindow/QtVMWindowManager.h"
#include "Quillmoor/VMWindow/RFBDisplayView.h"
#include "Quillmoor/VMWindow/VMKeyboardSettingsSection.h"
#include "Quillmoor/VMWindow/VMWindowController.h"
#include "Quillmoor/VMWindow/VMWindowDeviceItems.h"
#include "QuillmoorKit/AppControl/ControlDispatcher.h"
#include "QuillmoorKit/AppControl/StatusMenuActions.h"
#include "QuillmoorKit/AppModel/DisposableRuns.h"
#include "QuillmoorKit/AppModel/ForeignImports.h"
#include "QuillmoorKit/AppModel/GuestLinks.h"
#include "QuillmoorKit/AppModel/RuntimeControllers.h"
#include "QuillmoorKit/AppModel/StorageModel.h"
#include "QuillmoorKit/AppModel/VMDeletion.h"
#include "QuillmoorKit/AppModel/VMFileOperations.h"
#include "QuillmoorKit/AppModel/WindowsInstaller.h"
#include "QuillmoorKit/Bundles/ListedIdentities.h"
#include "QuillmoorKit/Bundles/ThumbnailPolicy.h"
#include "QuillmoorKit/Engine/QEMUOrphanReaper.h"
#include "QuillmoorKit/Engine/QEMUVMFactory.h"
#include "QuillmoorKit/EngineDriver/GuestKeySending.h"
#include "QuillmoorKit/EngineDriver/QEMUDriver.h"
#include "QuillmoorKit/EngineInstallation/EngineStore.h"
#include "QuillmoorKit/FrameworkEngine/FrameworkMachine.h"
#include "QuillmoorKit/NewVM/WelcomeController.h"
#include "QuillmoorKit/RemovableMedia/RemovableMedia.h"
#include "QuillmoorKit/RemovableMedia/USBHostMonitor.h"
#include "QuillmoorKit/Runtime/PowerReading.h"
#include "QuillmoorKit/Runtime/RunFactsRecord.h"
#include "QuillmoorKit/Runtime/VMConfigurationBuilder.h"
#include "QuillmoorKit/SerialConsole/SerialConsoleHub.h"
#include "QuillmoorKit/Shell/QuitStopRules.h"
#include "QuillmoorKit/Shell/ShellPreferences.h"
#include "QuillmoorKit/Shell/TroubleshootingGuide.h"
#include "QuillmoorKit/Shell/UnrecordedRuns.h"
#include "QuillmoorKit/Updates/TarnwellUpdater.h"
#include "QuillmoorKit/VMWindow/SendKeys.h"
#include "TarnwellUI/Theme/AccessibilityPrefs.h"
#include "TarnwellUI/Widgets/SoftMotion.h"
#include "TarnwellUI/Widgets/TarnwellHelpLinks.h"
#include "TarnwellUI/Widgets/TarnwellHelpMenu.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <chrono>
#include <thread>

namespace quillmoor {

namespace {

    const qm::Logger sessionLogger = qm::appLogger("session");
    // How long the end of the application waits for the model's tasks once they are cancelled.
    constexpr std::chrono::seconds modelTaskLimit { 3 };

    // What was handed over at launch is opened once the library has been read, loaded or not.
    qm::Task<> releaseOpeningsWhenLoaded(qm::Task<> ready, QPointer<AppDelegate> delegate)
    {
        // A library that fails to load must not keep the openings held for good, so the failure is
        // logged and the release below runs either way. Both parameters are taken by value, which
        // keeps them in the coroutine's frame over the wait.
        try {
            co_await ready;
        } catch (const std::exception& error) {
            sessionLogger.error("the library didn't load: %s", error.what());
        }
        // The delegate can go during the wait; the guarded pointer is null then and nothing is
        // left to release.
        if (delegate)
            delegate->releaseOpenings();
    }

    // Once the library is read, so that the alert finds the window it belongs over.
    qm::Task<> tellWhatTheLastEndGaveUp(qm::Task<> ready, std::weak_ptr<qm::AppModel> shared)
    {
        try {
            co_await ready;
        } catch (const std::exception&) {
            // Said all the same.
        }
        // Held weakly over the wait, so that this task doesn't itself keep the model alive. If the
        // model went meanwhile, the notices stay in the preferences.
        auto model = shared.lock();
        if (!model)
            co_return;
        // Forgotten once read: one that a quit closes unread is said again at the next launch.
        for (auto& notice : qm::QuitFlow::givenUpNotices(model->preferences()))
            model->prompter().runSheet(
                QtPrompter::problemAlert(notice.problem), std::nullopt, [shared, notice](qm::AlertResponse response) {
                    // Each alert carries its own notice and forgets just that one. With two
                    // notices, one answered and one closed by a quit, only the second is said
                    // again. The model is looked up anew because the answer can come long after
                    // this task has ended.
                    if (auto model = shared.lock(); model && response.answered)
                        qm::QuitFlow::forgetNotice(model->preferences(), notice);
                });
    }

    qm::Task<> tellWhatTheLastEndLost(qm::Task<> ready, std::weak_ptr<qm::AppModel> shared)
    {
        // Waits for the library like the task above and goes on after a failed load too. There is
        // at most one notice here, presented without a callback, so nothing in this task depends
        // on whether it was read.
        try {
            co_await ready;
        } catch (const std::exception&) {
        }
        if (auto model = shared.lock())
            if (auto notice = qm::UnrecordedRuns::takeNotice(model->preferences()))
                model->prompter().presentProblem(*notice, std::nullopt);
    }
}

// Registration for the whole process, with no tie to a session. The session's constructor doesn't
// do it, so start-up has to call it separately.
void registerEngines()
{
    qm::FrameworkMachine::registerAsMachineMaker();
    qm::registerEngineDriver();
    qm::SerialConsoleHub::registerWithFrameworkEngine();
}

void sweepLeftoverStagingAtLaunch(qm::AppModel& model)
{
    // The throw-away runs' registry removes copies an earlier process left and schedules the
    // model's sweep of staging folders.
    qm::DisposableRuns::launch(model);
}

// The order in this body matters. The prompter and the windows come before the model, which is
// made from both, and the model comes before the captures, the quit flow and the services, which
// are made from it. Hooks capture `this`, so the session must stay at one address, and the
// delegate must outlive it because the destructor still writes to it.
AppSession::AppSession(AppDelegate& delegate, bool holdsInstanceLock)
    : m_delegate(delegate)
{
    // Before any menu or view of the kit names the application.
    tarnwell::TarnwellApp::configure(QStringLiteral("quillmoor"), QStringLiteral("Quillmoor"));
    useDesktopKeyNames(*QCoreApplication::instance());
    // The kit's motion follows the desktop's reduce-motion wish, read in the background now and
    // again whenever the application comes to the front.
    m_motionWatch = std::make_unique<tarnwell::DesktopMotionWatch>(QProcessEnvironment::systemEnvironment(),
        [asked = tarnwell::AccessibilityPrefs::current().reduceMotion](bool reduces) {
            // Either wish is enough. `asked` keeps the value from before the desktop was read, so
            // a desktop that doesn't ask for less motion can't undo a wish set otherwise: true
            // before and false from the desktop stays true. The current preferences are fetched at
            // each report, so only this one field changes.
            auto accessibility = tarnwell::AccessibilityPrefs::current();
            accessibility.reduceMotion = asked || reduces;
            tarnwell::AccessibilityPrefs::setCurrent(accessibility);
        });
    // Before any menu or view reads the updater.
    startApplicationUpdater(QUILLMOOR_VERSION);
    // The updater is shared and is not the session's own, so its hooks can be called while the
    // constructor is still at work. They test the model and the services for that reason, and
    // without services the application counts as a regular one. The destructor clears both.
    auto updater = qm::TarnwellUpdater::shared();
    updater->activateApplication = [this] {
        if (m_model && m_model->services.activateApplication)
            m_model->services.activateApplication();
    };
    updater->isRegularApplication
        = [this] { return !m_services || m_services->policy() == qm::DockPresence::Policy::regular; };
    // Emulators that a crashed earlier run left behind still hold their VMs' disks: they end
    // before the library shows those VMs as stopped.
    qm::QEMUOrphanReaper::standard().reap(std::chrono::seconds(3));
    // Alerts about a VM go on its window when it has one open, else on its console's.
    m_prompter = std::make_unique<QtPrompter>([this](const qm::UUID& vm) -> QWidget* {
        // Picks the window that can show the alert now. A visible VM window wins. If it is
        // minimised and the console is open, the console gets the alert; if both are minimised,
        // the VM window is returned after all. With neither to offer the result is null. Before
        // the window manager is made the cast gives null too.
        auto* windows = dynamic_cast<QtVMWindowManager*>(m_windows.get());
        QWidget* own = windows ? windows->window(vm) : nullptr;
        if (own && own->isVisible() && !own->isMinimized())
            return own;
        QWidget* console = ConsoleWindowManager::shared().window(vm);
        return console && console->isVisible() && !console->isMinimized() ? console : own;
    });
    // Takes a function instead of the model itself: the model is made further down and needs the
    // window manager, which in turn needs this host.
    m_windowHost = std::make_unique<AppModelWindowHost>([this] { return m_model; });
    auto windows = std::make_unique<QtVMWindowManager>(*m_windowHost, qm::Preferences::standard());
    windows->showLibraryWindow = [this] { showLibrary(); };
    // Keeps the concrete type for the hooks below, once ownership has moved into `m_windows`. The
    // plain pointer is good only as long as that member holds the manager.
    auto* vmWindows = windows.get();
    m_windows = std::move(windows);
    // The library's pictures are decoded as it loads, whether or not a window shows it yet (a
    // start in the background shows it later).
    ShelfPainting::installThumbnailDecoder();
    // Downloads, drivers and host facts: the model's own.
    delegate.holdOpenings();
    // Only the instance that holds the lock keeps the record of what the library lists.
    m_model = qm::AppModel::make({ .prompter = *m_prompter,
        .windows = *m_windows,
        .installs = {},
        .driverFactory = {},
        .host = {},
        .listedIdentities = holdsInstanceLock ? std::optional(qm::ListedIdentities::defaultURL()) : std::nullopt,
        .runFacts = holdsInstanceLock ? std::optional(qm::RunFactsRecord::defaultURL()) : std::nullopt });
    // This is the release that ends the hold taken just above, and it hangs on the model's
    // `ready`. The hold therefore has to come first: one taken after the release had run would
    // have nothing here to end it.
    releaseOpeningsWhenLoaded(m_model->ready, &delegate).start();
    // The last argument tells whether the library can be seen at this moment. It is a function
    // because the window may not exist yet, and it may be closed or minimised at any later time.
    m_captureWiring
        = std::make_unique<CaptureWiring>(*m_model, *vmWindows, *m_windowHost, qm::Preferences::standard(), [this] {
              auto* library = m_delegate.libraryWindow();
              return library && library->isVisible() && !library->isMinimized();
          });
    wireCaptureCommands(delegate.menuActions, m_captureWiring->captures(), *m_model);
    m_model->holdsInstanceLock = holdsInstanceLock;
    m_model->openLibraryWindow = [this] { showLibrary(); };
    // Files opened from the file manager, the command line or a later launch.
    delegate.setFileOpener(
        [this](const std::vector<std::filesystem::path>& files) { qm::VMFileOperations::openFiles(*m_model, files); });
    // Brings forward a library window that already shows, and makes none. That is the difference
    // from `showLibrary`, which opens the window when it is missing.
    m_model->services.activateApplication = [this] {
        if (m_services)
            m_services->showDockIcon(false);
        if (auto* library = m_delegate.libraryWindow(); library && library->isVisible()) {
            library->raise();
            library->activateWindow();
        }
    };
    m_model->services.newFromTemplatePrompt
        = [](const std::shared_ptr<qm::VMItem>& templateItem, const std::vector<std::string>& names, bool startNow,
              std::function<void(std::string, bool)> answer) {
              NewFromTemplatePrompt::run(templateItem->name(), names, startNow,
                  [answer](const std::string& name, bool start) { answer(name, start); });
          };
    m_model->services.detachSerialConsole = [](const qm::UUID& vm) { qm::SerialConsoleHub::shared().detach(vm); };
    m_model->services.releaseUSBDevices
        = [](const std::shared_ptr<qm::VMItem>& item) { qm::USBHostMonitor::shared().forgetVM(*item); };
    // An engine VM copied in without Config.json gets one before the scan reads it.
    m_model->services.adoptBundle = [](const qm::VMBundle& bundle) { qm::QEMUVMFactory::adoptBundle(bundle.url()); };
    // The hooks that use this pointer are stored in the model itself. A strong pointer in them
    // would be a cycle, and the model would never be freed.
    std::weak_ptr<qm::AppModel> weakModel = m_model;
    m_model->services.promptToEjectWindowsInstaller = [weakModel](const std::shared_ptr<qm::VMItem>& item) {
        auto model = weakModel.lock();
        return model && qm::WindowsInstaller::promptToEject(*model, item);
    };
    // Each run starts with the disc it was built with; a running VM then gets the configured one.
    m_model->services.linuxToolsDiscRunStateChanged
        = [weakModel](const std::shared_ptr<qm::VMItem>& item, bool active) {
              auto model = weakModel.lock();
              if (!model)
                  return;
              // A problem can be reported after this call has returned, so the inner callback
              // looks the model up again. It keeps only the VM's id, which is enough to place the
              // alert on the right window.
              qm::RemovableMedia::runStateChanged(item, active, model->queue(),
                  qm::VMConfigurationBuilder::Environment::current().hostMajorVersion,
                  [weakModel, id = item->id()](const qm::VMProblem& problem) {
                      if (auto model = weakModel.lock())
                          model->prompter().presentProblem(problem, id);
                  });
          };
    qm::AppModel::setShared(m_model);
    // The Downloads pane and the storage page read one downloads model, so one throttle holds.
    m_downloads = std::make_shared<qm::LibraryDownloads>(
        *m_model, m_model->installs()->cache(), qm::LibraryDownloads::systemUptime);
    qm::LibraryDownloads::setShared(m_downloads);
    // Whoever changed files the storage page counts asks it to measure again, and the two lists of
    // downloaded images to look again.
    m_model->services.downloadsChanged = [this] {
        if (auto storage = qm::StorageModel::shared())
            storage->scan();
        m_downloads->refresh(true);
    };
    // What the desktop can't open (no file manager, no browser) is offered to copy over the window in front.
    desktopFallbackHooks().ask = [this](const qm::Alert& alert, std::function<void(size_t)> answer) {
        m_model->prompter().runSheet(
            alert, std::nullopt, [answer = std::move(answer)](qm::AlertResponse response) { answer(response.button); });
    };
    m_model->deletion().toast.revealItem = [](const std::filesystem::path& item) { revealInFileManager(item); };
    m_model->deletion().toast.openFolder = [](const std::filesystem::path& folder) { openFolderInFileManager(folder); };
    // The library window shows the notice; its status tells assistive technologies.
    m_model->deletion().toast.announce = [this](const std::string& text, int) {
        // The library window or its notice may not exist, and the announcement is dropped then.
        auto* library = m_delegate.libraryWindow();
        if (auto* notice = library ? library->deletionNotice() : nullptr)
            notice->announce(QString::fromStdString(text));
    };
    m_model->deletion().toast.isShown = [this] {
        auto* library = m_delegate.libraryWindow();
        return library && library->isVisible() && !library->isMinimized();
    };
    // Work a killed process cut short, said in the words a session's end has for work it gave up.
    m_model->services.tellUnfinishedWork = [this](const std::vector<std::pair<std::string, std::string>>& work) {
        std::vector<qm::QuitStopRules::BusyOperation> operations;
        for (auto& [name, title] : work)
            operations.push_back({ name, title, true });
        auto texts = qm::QuitStopRules::givenUpNotice(operations);
        m_model->prompter().presentProblem(qm::VMProblem(texts.message, texts.informative), std::nullopt);
    };
    StorageView::openLeftoverSettings() = [this] {
        m_services->showDockIcon(true);
        m_delegate.showSettings();
        // `showSettings` doesn't return its window, so it is looked for among the top-level ones
        // afterwards. The order matters: before the call there may be no visible Settings window
        // whose tab could be changed.
        for (auto* widget : QApplication::topLevelWidgets())
            if (auto* settings = qobject_cast<SettingsWindow*>(widget); settings && settings->isVisible())
                settings->showTab(SettingsWindow::Tab::storage);
    };
    // Both steps fetch the registry of throw-away runs anew, because it can go while the question
    // is open. The callback holds the item, so the VM's entry lasts until the answer, and a
    // refusal is passed on as well as a yes.
    m_windowHost->stopAndDiscardHook = [](const std::shared_ptr<qm::VMItem>& item) {
        auto runs = qm::DisposableRuns::shared();
        if (!runs || !item)
            return;
        runs->confirmStopAndDiscard(*item, [item](bool confirmed) {
            if (auto runs = qm::DisposableRuns::shared())
                runs->stopAfterWindowClose(confirmed, item);
        });
    };
    // A function, because the controller is null until `startServices` has connected the run-time
    // controllers.
    m_windowHost->autoPauseHook = [this] { return m_autoPause.get(); };
    m_windowHost->resumeDownloadHook
        = [this](const std::shared_ptr<qm::VMItem>& item) { m_downloads->resumeDownload(item); };
    ConsoleWindowManager::shared().presentProblem
        = [this](const qm::VMProblem& problem, const qm::UUID& vm) { m_prompter->presentProblem(problem, vm); };
    RemovableMediaMenu::applyLive() = [this](const std::shared_ptr<qm::VMItem>& item) {
        qm::RemovableMedia::applyConfiguredDisc(item,
            qm::VMConfigurationBuilder::Environment::current().hostMajorVersion,
            [this, id = item->id()](const qm::VMProblem& problem) { m_prompter->presentProblem(problem, id); });
    };
    machineMenuHooks.showConsole
        = [](const std::shared_ptr<qm::VMItem>& item) { ConsoleWindowManager::shared().show(item); };
    auto& settingsWindows = VMSettingsWindowManager::shared();
    settingsWindows.appModel = [this] { return m_model; };
    settingsWindows.privacyChanged
        = [this](const std::shared_ptr<qm::VMItem>& item) { m_captureWiring->thumbnails().applyPrivacy(item); };
    settingsWindows.activateApplication = [this] {
        if (m_services)
            m_services->showDockIcon(false);
    };
    // This window gets a bar made for it, owned by the window and placed above the content by its
    // layout. VM windows below hand over a menu bar of their own instead.
    settingsWindows.addMainMenu = [this](VMSettingsWindowController& window) {
        auto* bar = new QMenuBar(&window);
        window.layout()->setMenuBar(bar);
        m_delegate.addMainMenu(bar);
    };
    vmWindows->closeSettingsWindow
        = [](const qm::UUID& vm) { VMSettingsWindowManager::shared().closeWithoutAsking(vm); };
    machineMenuHooks.showSettings
        = [](const std::shared_ptr<qm::VMItem>& item) { VMSettingsWindowManager::shared().show(item); };
    // Every VM window carries the main menu, so its commands reach the VM in front.
    vmWindows->addMainMenu = [this](VMWindowController& window) { m_delegate.addMainMenu(window.menuBar()); };
    // True only while the library is the active window. With a VM's window in front the library
    // may well be visible, but the shelf's actions don't apply there.
    machineMenuHooks.hasShelfActions = [this] {
        auto* library = m_delegate.libraryWindow();
        return library && library->isActiveWindow();
    };
    machineMenuHooks.quickLook = [this](const std::shared_ptr<qm::VMItem>& item) {
        if (auto* library = m_delegate.libraryWindow())
            library->shelfActions().preview(item);
    };
    // Over the window in front: the library's, or the VM's own window or settings.
    machineMenuHooks.rename = [this](const std::shared_ptr<qm::VMItem>& item) {
        auto* library = m_delegate.libraryWindow();
        if (!library)
            return;
        // The second argument is a window other than the library that should carry the prompt.
        // With the VM's settings in front that window is passed; with the library in front, or no
        // active window at all, it is null.
        auto* front = QApplication::activeWindow();
        library->beginRename(item, front && front != library ? front : nullptr);
    };
    // Keys go through the VM's window when it has one, else straight to the engine.
    machineMenuHooks.canSendKeys = [vmWindows](const std::shared_ptr<qm::VMItem>& item) {
        if (auto* window = vmWindows->window(item->id()))
            return window->canSendKeys();
        // With no window, three things are needed: a runner, the running state and a driver that
        // can send keys. A paused VM or a driver without that interface gives false.
        auto& runner = item->runner();
        return runner && runner->state() == qm::VMState::running
            && dynamic_cast<qm::GuestKeySending*>(runner->driver().get()) != nullptr;
    };
    machineMenuHooks.sendCombo = [this, vmWindows](const std::shared_ptr<qm::VMItem>& item, const qm::KeyCombo& combo) {
        if (auto* window = vmWindows->window(item->id())) {
            window->sendCombo(combo);
            return;
        }
        // The check also guards what follows: it has just found a running runner whose driver
        // sends keys, so the cast to a reference below can't fail.
        if (!machineMenuHooks.canSendKeys(item))
            return;
        // The callback holds a copy of this handle, so the driver stays alive until the sending
        // has reported back, even if the VM lets go of it in between.
        auto driver = item->runner()->driver();
        dynamic_cast<qm::GuestKeySending&>(*driver).sendKeys(
            { combo }, [this, driver, id = item->id()](std::exception_ptr error) {
                if (error)
                    m_prompter->presentProblem(qm::VMProblem(qm::SendKeysMenuModel::failureTitle,
                                                   qm::SendKeysMenuModel::failureMessage(error)),
                        id);
            });
    };
    machineMenuHooks.editCustomKeys
        = [this](const std::shared_ptr<qm::VMItem>& item) { m_windowHost->openCustomKeys(item); };
    qm::GuestLinks::connect(*m_model, QUILLMOOR_VERSION);
    // The quit flow works on the model, the prompter and the windows without owning them, so this
    // session has to keep them alive for as long as the flow is used.
    m_quit = std::make_unique<qm::QuitFlow>(qm::QuitFlow::Dependencies {
        .library = *m_model,
        .prompter = *m_prompter,
        .activity = m_model->activity(),
        .queue = m_model->queue(),
        .captureThumbnail = [windows = m_windows.get()](
                                const std::shared_ptr<qm::VMItem>& item) { windows->captureThumbnail(item->id()); },
        .preferences = &m_model->preferences(),
    });
    tellWhatTheLastEndGaveUp(m_model->ready, m_model).start();
    tellWhatTheLastEndLost(m_model->ready, m_model).start();
    // Decides at once or puts the quit off. Without unrecorded runs the quit flow's decision is
    // returned directly. Otherwise an alert asks first, and its answer either arrives during this
    // call and becomes the return value, or arrives afterwards and goes to the delegate as a
    // reply.
    delegate.setTerminateDecider([this] {
        // A run that nothing could record is asked about first; a second quit meanwhile asks nothing.
        if (m_askingAboutUnrecordedRuns)
            return TerminateReply::later;
        auto runs = qm::UnrecordedRuns::find(*m_model);
        if (runs.empty())
            return decideTermination();
        // Raised before the alert is shown, because the callback that lowers it can run inside
        // `runSheet`. Raised afterwards, it would stay up and every later quit would be put off
        // without a question.
        m_askingAboutUnrecordedRuns = true;
        // Answered before it returns where no window can hold it as a sheet: it decides itself then.
        struct Asking {
            bool returned = false;
            std::optional<bool> quits;
        };
        // Shared with the callback, which can run after this function has returned, when a plain
        // local would be gone.
        auto asking = std::make_shared<Asking>();
        m_prompter->runSheet(
            qm::UnrecordedRuns::quitAlert(runs), std::nullopt, [this, asking](qm::AlertResponse response) {
                m_askingAboutUnrecordedRuns = false;
                // Button 0 is the one that quits; another button keeps the application. The flag
                // is down by now whichever was pressed, so the next quit can ask again.
                bool quits = response.button == 0;
                // While the decider is still running, the delegate has no answer to wait for, so
                // the choice is only stored for the return value. After `later` was returned, the
                // delegate is waiting, and both a yes and a no have to reach it.
                if (!asking->returned)
                    asking->quits = quits;
                else if (quits)
                    terminateAfterAnswer();
                else
                    m_delegate.replyToTerminate(false);
            });
        // From here on the callback must reply by itself. An alert answered inside `runSheet` has
        // left its choice in `quits`, and a no becomes `cancel` at once. One that is still open
        // has left nothing, so the result is `later`.
        asking->returned = true;
        if (asking->quits)
            return *asking->quits ? decideTermination() : TerminateReply::cancel;
        return TerminateReply::later;
    });
    delegate.setSessionEnder([this](std::function<void()> done) { m_quit->endSession(std::move(done)); });
    delegate.quitStays = [this] { m_quit->stays(); };
    m_model->services.quitLaunchProblem = [this](const qm::VMItem& item) { return m_quit->launchProblem(item); };
    // The status item is made further down, so this answers false until then. The model gets a
    // copy of the same function on the next line.
    delegate.reachableWithoutWindows = [this] { return m_status && m_status->isVisible(); };
    m_model->services.trayIconShown = delegate.reachableWithoutWindows;
    sweepLeftoverStagingAtLaunch(*m_model);
    m_remoteMachines = std::make_unique<RemoteMachinesWiring>(delegate, *m_model, [this] { showLibrary(); });

    m_status = std::make_unique<StatusMenuController>(StatusMenuController::Sources {
        .vms =
            [this] {
                std::vector<qm::StatusMenu::VMFacts> facts;
                auto& phases = m_model->installs()->phases.get();
                for (auto& item : m_model->itemList()) {
                    // A VM with no entry among the installs keeps an empty phase. One with an
                    // entry passes on its progress and whether it failed, which is all the menu is
                    // given about it.
                    std::optional<qm::VMItem::InstallPhase> phase;
                    if (auto found = phases.find(item->id()); found != phases.end())
                        phase = qm::VMItem::InstallPhase { found->second.progressFraction(),
                            found->second.kind == qm::InstallPhase::Kind::failed };
                    facts.push_back(qm::StatusMenu::facts(*item, phase));
                }
                return facts;
            },
        .context =
            [this] {
                qm::StatusMenu::Context context;
                context.updateTitle = qm::TarnwellUpdater::shared()->pendingUpdateMenuTitle();
                // Null until `startServices` has run; a menu opened before then shows the host as
                // not kept awake.
                context.keepingAwake = m_keepAwake && m_keepAwake->isHolding();
                context.hasIPAddressProvider = bool(qm::ControlDispatcher::shared().ipAddressHandler);
                // With no chord set the field stays empty. The portable form of the text is the
                // same in every language of the desktop.
                if (auto chord = qm::AppPreferences::switcherHotKey(m_model->preferences()))
                    context.switcherShortcut
                        = menuKeySequence(chord).toString(QKeySequence::PortableText).toStdString();
                return context;
            },
        .perform = [this](qm::StatusMenu::Command command, const std::optional<qm::UUID>& vm) { perform(command, vm); },
        .fillHelp = [](QMenu* menu) { tarnwell::TarnwellHelpMenuItems::addTo(menu); },
        .addAfterVMs = [this](QMenu* menu) { m_remoteMachines->addStatusMenuItems(menu); },
    });
    m_updateBadge = updater->pendingUpdateVersion.subscribe(
        [this](const std::optional<std::string>& version) { m_status->setPendingUpdate(version.has_value()); });
    // Covers an update that was already pending when the subscription above began.
    m_status->setPendingUpdate(updater->pendingUpdateVersion.get().has_value());
    m_switcher = std::make_unique<SwitcherController>(SwitcherController::Dependencies {
        .candidates = [this] { return switcherCandidates(*m_model); },
        .keyWindowVM = [this] { return m_model->keyWindowVM(); },
        .exists = [this](const qm::UUID& id) { return m_model->itemWithID(id) != nullptr; },
        .choose = [this](const qm::SwitcherEntry& entry) { chooseInSwitcher(entry); },
        .showLibrary = [this] { showLibrary(); },
        .restartThumbnails = [this] { m_captureWiring->thumbnails().refreshAll(); },
        .well = [this](const qm::UUID& id) -> std::optional<SwitcherView::Well> {
            // A VM can be deleted while the switcher is open; it gets no well then.
            auto item = m_model->itemWithID(id);
            if (!item)
                return std::nullopt;
            SwitcherView::Well well;
            well.glyph = qm::OSGlyphFace::of(item->config());
            well.screen = ShelfPainting::thumbnailImage(m_captureWiring->thumbnails().thumbnail(*item), 1);
            return well;
        },
    });
    // An open switcher hides or shows the pictures at once when the privacy default changes.
    m_privacyChanges = qm::ScreenshotPrivacy::shared(m_model->preferences()).observe([this](bool) {
        if (m_switcher)
            m_switcher->refresh();
    });
    // Made after the status item, which it is given, and after the switcher, which its hook
    // refreshes without a test for null.
    m_services = std::make_unique<BackgroundServices>(BackgroundServices::Dependencies {
        .library = *m_model,
        .preferences = m_model->preferences(),
        .status = *m_status,
        .refreshSwitcher = [this] { m_switcher->refresh(); },
        // The launcher's count goes over the session bus.
        .setBadge = {},
    });
    // The value is read back from the preferences, so whoever changes the setting has to store it
    // before calling this. The icon is shown or hidden first and the Dock policy is updated after
    // it.
    ShellSettingsHooks::shared().applyMenuBarChange = [this] {
        m_status->setVisible(qm::AppPreferences::showsMenuBarItem(m_model->preferences()));
        m_services->updateDockPolicy();
    };
    ShellSettingsHooks::shared().makeSwitcherPanel = [this] { m_switcher->makePanel(); };
    ShellSettingsHooks::shared().applyInputChange = [] {
        // Finds the VM windows that exist now among all top-level widgets; the cast gives null for
        // other kinds, and those are skipped. Each window reads the preferences again, so the
        // change has to be stored before this runs.
        for (auto* widget : QApplication::topLevelWidgets())
            if (auto* window = qobject_cast<VMWindowController*>(widget))
                window->keyboardCapture()->reloadPreferences();
    };
    ShellSettingsHooks::shared().applyBorderTintChange = [] {
        for (auto* widget : QApplication::topLevelWidgets())
            if (auto* window = qobject_cast<VMWindowController*>(widget); window && window->deviceItems())
                window->deviceItems()->refresh();
    };
    // Recording a VM's own keys takes the switcher's chord too.
    KeyComboRecorderSheet::switcherHotKey() = {
        [] {
            // The first function turns the shortcut off and the second undoes it step for step.
            // They must be called as a pair: after a recording that ended without the second, the
            // switcher's shortcut would stay off.
            auto& hotKey = SwitcherHotKey::shared();
            hotKey.setSuspended(true);
            hotKey.unregisterHotKey();
        },
        [] {
            auto& hotKey = SwitcherHotKey::shared();
            hotKey.setSuspended(false);
            hotKey.registerHotKey();
        },
    };
    delegate.menuActions.showSwitcher = [this] { m_switcher->show(); };
    delegate.menuActions.switcherShortcut
        = [this] { return menuKeySequence(qm::AppPreferences::switcherHotKey(m_model->preferences())); };
    // The services are the context object of both connections, so these end with the services and
    // the lambdas can't run once they are destroyed.
    QObject::connect(&delegate, &AppDelegate::willTerminate, m_services.get(), [this] { m_services->stop(); });
    // However the application ends, the runs it loses are said at the next launch.
    QObject::connect(&delegate, &AppDelegate::willTerminate, m_services.get(), [this] {
        if (!m_model->holdsInstanceLock)
            return;
        // The runs are looked up at the very end, so the record fits what is really lost. Finding
        // none removes the key, since a record left from before would be told at the next launch
        // as if it were new.
        auto runs = qm::UnrecordedRuns::find(*m_model);
        if (runs.empty())
            m_model->preferences().remove(qm::UnrecordedRuns::key);
        else
            qm::UnrecordedRuns::keepForNextLaunch(m_model->preferences(), runs);
    });

    delegate.menuActions.newVM = [this] { m_model->setNewVMRequest(qm::NewVMRequest {}); };
    delegate.menuActions.importVMs = [this] { qm::ForeignImports::showImportPanel(*m_model); };
    machineMenuHooks.requestDelete
        = [this](const std::shared_ptr<qm::VMItem>& item) { m_model->deletion().confirmDelete(item); };
    delegate.menuActions.find = [this] {
        // Shown first, because the window and its search field may not exist before that.
        // Selecting the old text lets the next key replace it.
        showLibrary();
        auto* window = m_delegate.libraryWindow();
        if (auto* search = window ? window->searchField() : nullptr) {
            search->setFocus(Qt::ShortcutFocusReason);
            search->selectAll();
        }
    };
    delegate.settingsContext = [this](SettingsWindow::Context& context) {
        context.model = m_model;
        context.hasBattery = qm::PowerReading::current().hasBattery;
        context.keepAwake = m_keepAwake.get();
        // Takes the controller as it is when the context is filled and holds it weakly, so the
        // Settings window doesn't keep it alive. Without a controller a change of the battery
        // settings does nothing here.
        context.batterySettingsChanged = [autoPause = std::weak_ptr(m_autoPause)] {
            if (auto controller = autoPause.lock())
                controller->batterySettingsChanged();
        };
        context.engine = &qm::EngineStore::shared();
        // The field called `desktop` is given the pictures folder.
        context.desktop = qm::AppFolders::pictures();
        context.videos = qm::AppFolders::videos();
    };
    delegate.menuActions.importArchive = [this] { qm::VMFileOperations::showArchiveImportPanel(*m_model); };
    delegate.menuActions.showWelcome = [this] {
        if (m_model->openLibraryWindow)
            m_model->openLibraryWindow();
        // The library was opened first because the welcome sheet shows over it. The flag is set
        // only when it is down, so a welcome already on screen is left alone.
        auto& welcome = qm::WelcomeController::shared();
        if (!welcome.isPresented.get())
            welcome.isPresented.set(true);
    };
    delegate.menuActions.showAbout = [this] { showAbout(); };
    delegate.menuActions.checkForUpdates = [] { qm::TarnwellUpdater::shared()->checkForUpdates(); };
    delegate.menuActions.canCheckForUpdates = [] { return qm::TarnwellUpdater::shared()->canCheckForUpdates.get(); };
    delegate.menuActions.showLibrary = [this] { showLibrary(); };
    delegate.menuActions.showTroubleshooting = [this] { showTroubleshooting(); };
    delegate.menuActions.showProblemReport = [this] { showProblemReport(); };
    delegate.menuActions.showKeyboardShortcuts = [this] {
        KeyboardShortcutsWindow::showWindow(m_model->preferences(), [this] { m_services->showDockIcon(true); });
    };
    delegate.menuActions.addMachineMenu
        = [this](QMenuBar* bar) { MachineMenuController::addTo(bar, *m_model, machineMenuHooks); };
}

// Keeps one report on screen at a time. A visible one is only brought forward, with the text it
// was opened with. Otherwise a new window is made from diagnostics gathered now, either as a sheet
// or as a window of its own.
void AppSession::showProblemReport()
{
    if (m_report && m_report->isVisible()) {
        m_report->raise();
        m_report->activateWindow();
        return;
    }
    m_services->showDockIcon(true);
    // A sheet on the key window when it is a free, titled window; else a window of its own.
    auto* key = QApplication::activeWindow();
    // A sheet needs a visible window that has none yet and is neither a tool window nor frameless.
    // If the active window already carries an alert, for example, the report gets no parent and
    // stands alone, so it doesn't pile up on that alert.
    bool sheet = key && key->isVisible() && !QtPrompter::hasSheet(key) && key->windowType() != Qt::Tool
        && !key->windowFlags().testFlag(Qt::FramelessWindowHint);
    auto* window
        = new ProblemReportWindow(QString::fromStdString(makeDiagnosticsText(*m_model)), sheet ? key : nullptr);
    // The window deletes itself on closing, so nobody has to free it in ordinary use. The
    // destructor deletes one that is still open.
    window->setAttribute(Qt::WA_DeleteOnClose);
    m_report = window;
    if (sheet) {
        // Blocks the window it belongs to and leaves the others usable, such as those of other
        // VMs.
        window->setWindowModality(Qt::WindowModal);
        window->open();
    } else {
        window->show();
        window->raise();
        window->activateWindow();
    }
}

void AppSession::showTroubleshooting()
{
    // Unlike the report, this window is made at the first call and kept until the session ends, so
    // later calls show the same one. It is given the menu's problem-report command when it is
    // made, which the constructor has set by then.
    m_services->showDockIcon(true);
    if (!m_troubleshooting)
        m_troubleshooting
            = std::make_unique<TroubleshootingWindow>(m_model->preferences(), m_delegate.menuActions.showProblemReport);
    m_troubleshooting->show();
    m_troubleshooting->raise();
    m_troubleshooting->activateWindow();
}

// Has to follow the constructor, which makes the services, the status item and the switcher used
// here. The run-time controllers are connected only by the first call; the test of `m_keepAwake`
// keeps a second one from connecting them again.
void AppSession::startServices()
{
    m_services->start();
    // The switcher's shortcut, and its panel made ahead of the first press.
    auto& hotKey = SwitcherHotKey::shared();
    // Set before the shortcut is registered, so that a press can't find an empty callback.
    hotKey.onFire = [this] { m_switcher->hotKeyPressed(); };
    hotKey.setSpec(qm::AppPreferences::switcherHotKey(m_model->preferences()));
    hotKey.registerHotKey();
    hotKey.installLocalMonitor();
    m_switcher->makePanel();
    if (!m_keepAwake) {
        bool hasBattery = false;
        for (auto& description : qm::PowerSupplies::read().descriptions)
            hasBattery = hasBattery || description.value("Type", "") == "InternalBattery";
        // From here the run-time controllers follow the library's VMs: idle and low-battery
        // pausing, the memory balloon, keeping the host awake, and pausing for host sleep (its
        // notices start only once the coordinator knows the VMs).
        auto& sleep = qm::SleepCoordinator::shared();
        // Connects the controllers to the model before the sleep coordinator is started at the end
        // of this block. The two that are kept stay in members, where the tray menu, the Settings
        // window and the VM windows look them up.
        auto controllers = qm::RuntimeControllers::connect(
            *m_model, sleep, qm::MemoryBalloonController::shared(), qm::IdleSleepInhibitor::system(), hasBattery);
        m_keepAwake = controllers.keepAwake;
        m_autoPause = controllers.autoPause;
        // The section gets a plain pointer and owns nothing, so the destructor has to take it back
        // before the controller goes.
        MachineOptionsSection::autoPauseController() = m_autoPause.get();
        sleep.start();
    }
}

void AppSession::showAbout()
{
    m_services->showDockIcon(true);
    // Noted before the window is made, so it is true only for a new one. An About window that is
    // already open, and perhaps moved, comes forward where it stands.
    bool placing = !m_about;
    if (!m_about) {
        auto* about = new AboutWindow;
        about->setAttribute(Qt::WA_DeleteOnClose);
        m_about = about;
    }
    // Over the library window when it is open, as a panel of the application; it stays a window of
    // its own so it never blocks the library.
    QPointer<QWidget> about = m_about;
    // Passed as a callback to the placement, so the window can be shown once its place is known.
    // The guarded pointer covers an About window that was closed, and so deleted, before the
    // callback runs.
    auto bringForward = [about] {
        if (!about)
            return;
        about->show();
        about->raise();
        about->activateWindow();
    };
    // The placement needs a visible library to centre over. A new window with the library open
    // takes this way; a second call, or a closed library, goes straight to showing.
    if (auto* library = m_delegate.libraryWindow(); placing && library && library->isVisible())
        showCentredOver(m_about, library, bringForward);
    else
        bringForward();
}

// Carries out a command of the tray's menu. Commands about the application come without an id, and
// their cases must not touch `item`. Commands about a VM rely on the menu to pass its id: the test
// below catches an id whose VM is gone, and the cases use `item` without asking again.
void AppSession::perform(qm::StatusMenu::Command command, const std::optional<qm::UUID>& vm)
{
    using Command = qm::StatusMenu::Command;
    auto item = m_model->itemWithID(vm);
    // A VM row's item whose VM is gone does nothing.
    if (vm && !item)
        return;
    switch (command) {
    case Command::startVM:
        // A start in the foreground asks for the Dock icon first, as do opening a VM's window, the
        // settings and a quit. Starting in the background, pausing, resuming, suspending and
        // shutting down leave the icon as it is.
        m_services->showDockIcon(true);
        m_model->start(item, false);
        break;
    case Command::startVMInBackground:
        qm::StatusMenuActions::startInBackground(qm::ControlDispatcher::shared(), *m_model, item)
            .start(m_model->queue());
        break;
    case Command::copyIP:
        qm::StatusMenuActions::copyIPAddress(qm::ControlDispatcher::shared(), *m_model, item,
            [](const std::string& text) { QGuiApplication::clipboard()->setText(QString::fromStdString(text)); })
            .start(m_model->queue());
        break;
    case Command::openVMWindow:
        m_services->showDockIcon(true);
        m_windows->show(item);
        break;
    case Command::pauseVM:
        m_model->perform(qm::VMAction::pause, item);
        break;
    case Command::resumeVM:
        m_model->perform(qm::VMAction::resume, item);
        break;
    case Command::suspendVM:
        m_model->perform(qm::VMAction::suspend, item);
        break;
    case Command::shutDownVM:
        m_model->perform(qm::VMAction::shutDown, item);
        break;
    case Command::toggleBackground:
        if (auto config = item->config()) {
            // The change is made on a copy and goes through `saveConfig`, so the configuration
            // that is in use isn't edited in place. A VM without a configuration is left alone.
            auto changed = *config;
            changed.setRunsInBackground(!config->runsInBackground());
            item->saveConfig(changed);
        }
        break;
    case Command::revealInLibrary:
        // Selected before the library is shown, so the window comes up with this VM already
        // chosen.
        m_model->setSelection(item->id());
        showLibrary();
        break;
    case Command::newVM:
        // The library comes first because the assistant shows over it, and `showLibrary` makes the
        // presenter where the window has none. Only then is the request set.
        showLibrary();
        m_model->setNewVMRequest(qm::NewVMRequest {});
        break;
    case Command::openLibrary:
        showLibrary();
        break;
    case Command::openAbout:
        showAbout();
        break;
    case Command::openSettings:
        m_services->showDockIcon(true);
        m_delegate.showSettings();
        break;
    case Command::quit:
        m_services->showDockIcon(true);
        m_delegate.requestQuit();
        break;
    case Command::help:
        showTroubleshooting();
        break;
    case Command::showSwitcher:
        m_switcher->show();
        break;
    case Command::openUpdate:
        qm::TarnwellUpdater::shared()->checkForUpdates();
        break;
    case Command::none:
        break;
    }
}

// Turns the quit flow's decision into the delegate's terms. `now` and `cancel` are complete
// answers in the return value. For `later` the flow holds the callback given here, through which
// its answer reaches the delegate.
TerminateReply AppSession::decideTermination()
{
    auto decision = m_quit->shouldTerminate([this](bool quit) { m_delegate.replyToTerminate(quit); });
    switch (decision) {
    case qm::QuitFlow::Decision::now:
        return TerminateReply::now;
    case qm::QuitFlow::Decision::cancel:
        return TerminateReply::cancel;
    case qm::QuitFlow::Decision::later:
        break;
    }
    return TerminateReply::later;
}

// Goes on with a quit after the alert about unrecorded runs was answered with a yes. The delegate
// was told `later` by then and waits, so `now` and `cancel` have to be sent as replies; returned
// to nobody, they would leave the quit pending. A further `later` needs nothing, since the flow's
// callback replies.
void AppSession::terminateAfterAnswer()
{
    switch (decideTermination()) {
    case TerminateReply::now:
        m_delegate.replyToTerminate(true);
        break;
    case TerminateReply::cancel:
        m_delegate.replyToTerminate(false);
        break;
    case TerminateReply::later:
        break;
    }
}

// Acts on the entry as it was listed when the switcher showed it. The VM is looked up by id
// because it may have been deleted since, and the choice does nothing then.
void AppSession::chooseInSwitcher(const qm::SwitcherEntry& entry)
{
    auto item = m_model->itemWithID(entry.id);
    if (!item)
        return;
    m_services->showDockIcon(true);
    // A running VM only needs its window, and a paused one is shown and then resumed. A suspended
    // one goes through the model's start instead, with no call here to show its window.
    switch (entry.kind) {
    case qm::SwitcherEntry::Kind::running:
        m_windows->show(item);
        break;
    case qm::SwitcherEntry::Kind::paused:
        m_windows->show(item);
        m_model->perform(qm::VMAction::resume, item);
        break;
    case qm::SwitcherEntry::Kind::suspended:
        m_model->start(item, false);
        break;
    }
}

// Collects plain values from the model, so the switcher can sort and draw without holding on to
// the VMs. The library's VMs come first in their own order, then the throw-away copies, each with
// the id of its original where that is known.
std::vector<qm::SwitcherCandidate> switcherCandidates(const qm::AppModel& model)
{
    std::vector<qm::SwitcherCandidate> candidates;
    auto add = [&](const std::shared_ptr<qm::VMItem>& item, std::optional<qm::UUID> originalOf) {
        qm::SwitcherCandidate candidate;
        candidate.id = item->id();
        candidate.name = item->name();
        // A VM that has no runner counts as stopped and has no start time. Whether it can still be
        // resumed is told by its saved state, which is asked separately.
        candidate.state = item->runner() ? item->runner()->state() : qm::VMState::stopped;
        candidate.hasSavedState = item->hasSavedState();
        candidate.isInstalled = item->config() && item->config()->isInstalled();
        candidate.originalOf = std::move(originalOf);
        candidate.startedAt = item->runner() ? item->runner()->startedAt() : std::nullopt;
        candidate.savedStateDate = item->savedStateDate();
        if (item->config())
            candidate.lastRunAt = item->config()->lastRunAt;
        candidates.push_back(std::move(candidate));
    };
    for (auto& item : model.itemList())
        add(item, std::nullopt);
    // The registry may not exist, and only the library's VMs are listed then.
    if (auto& runs = qm::DisposableRuns::shared()) {
        for (auto& copy : runs->items()) {
            // A copy whose original isn't recorded is still listed, just without the link. The
            // empty optional is spelled out so that both sides of the choice have one type.
            auto original = runs->originals().find(copy->id());
            add(copy,
                original != runs->originals().end() ? std::optional(original->second) : std::optional<qm::UUID>());
        }
    }
    return candidates;
}

AppSession::~AppSession()
{
    // The model's tasks end while what they reach is still here; one that outlasts the bound keeps
    // only the model alive, and no watcher thread outlives the main queue.
    m_model->stopTasks();
    // A fixed end point on the steady clock, so a change of the system's time can neither stretch
    // nor cut the wait.
    auto deadline = std::chrono::steady_clock::now() + modelTaskLimit;
    // Events are processed between the naps, because tasks that have to finish on the main thread
    // couldn't do so during a plain sleep. With no task left the loop isn't entered; with one that
    // never ends it stops after three seconds. The 5 ms pause keeps it from using a whole
    // processor.
    while (m_model->runningTasks() > 0 && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (int left = m_model->runningTasks())
        sessionLogger.info("%d model tasks still running at the end", left);
    // VM windows left open ask the model as they go: before it goes.
    if (auto* windows = dynamic_cast<QtVMWindowManager*>(m_windows.get()))
        windows->deleteAll();
    // These hooks capture the session, and what holds them can live longer: the delegate belongs
    // to the caller, and a task that outlasted the limit can keep the model. A call after this
    // point would reach a destroyed object.
    m_delegate.setSessionEnder(nullptr);
    m_delegate.reachableWithoutWindows = nullptr;
    m_delegate.quitStays = nullptr;
    m_model->services.quitLaunchProblem = nullptr;
    desktopFallbackHooks() = {};
    auto updater = qm::TarnwellUpdater::shared();
    updater->activateApplication = nullptr;
    updater->isRegularApplication = nullptr;
    // The shortcut's handler and the hooks after it sit in objects shared by the whole process, so
    // they don't go away with the session's members. A new hook of this kind that captures `this`
    // has to be cleared here too.
    SwitcherHotKey::shared().onFire = nullptr;
    ShellSettingsHooks::shared() = {};
    KeyComboRecorderSheet::switcherHotKey() = {};
    StorageView::openLeftoverSettings() = nullptr;
    // Taken back only if it is still this session's controller; one installed by somebody else is
    // left in place.
    if (MachineOptionsSection::autoPauseController() == m_autoPause.get())
        MachineOptionsSection::autoPauseController() = nullptr;
    // The shared windows' hooks that reach this session go with it.
    ConsoleWindowManager::shared().presentProblem = nullptr;
    RemovableMediaMenu::applyLive() = nullptr;
    auto& settingsWindows = VMSettingsWindowManager::shared();
    settingsWindows.appModel = nullptr;
    settingsWindows.privacyChanged = nullptr;
    settingsWindows.activateApplication = nullptr;
    settingsWindows.addMainMenu = nullptr;
    m_delegate.setFileOpener(nullptr);
    // These windows are not children of the library window, so they are ended here while the model
    // and its preferences are still there. For the two deletes a window that isn't open is a null
    // pointer, which does nothing.
    m_troubleshooting.reset();
    delete KeyboardShortcutsWindow::existing();
    delete m_report.data();
    // The shared places are emptied only where they still point at this session's objects, so a
    // successor that has already set its own keeps it.
    if (qm::LibraryDownloads::shared() == m_downloads)
        qm::LibraryDownloads::setShared(nullptr);
    if (qm::AppModel::shared() == m_model)
        qm::AppModel::setShared(nullptr);
}

// The common way to the library for the tray menu, the switcher, the main menu and the model's
// hook. It shows the window through the delegate and then adds what the session contributes to it.
void AppSession::showLibrary()
{
    // The model's hook can reach this while the constructor is still at work, before the services
    // or the remote machines exist; both are tested for that reason.
    if (m_services)
        m_services->showDockIcon(true);
    auto* window = m_delegate.showLibraryWindow();
    if (m_remoteMachines)
        m_remoteMachines->libraryWindowShown();
    // The new-VM assistant and the welcome sheet show over the library window.
    if (window && !window->findChild<NewVMPresenter*>()) {
        // The presenter is a child of the window and goes with it. The search for such a child
        // keeps a second showing from adding another, and the first-run welcome is considered only
        // at the moment the presenter is made, not whenever the library comes back.
        new NewVMPresenter(m_model, window);
        qm::WelcomeController::shared().presentIfFirstRun();
    }
}

}
