#pragma once

#include "Quillmoor/Library/LibraryWindow.h"
#include "Quillmoor/Shell/MainMenu.h"
#include "Quillmoor/Shell/SettingsWindow.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QEventLoop;
class QMenuBar;
class QSessionManager;
class QSocketNotifier;

namespace quillmoor {

class MainQueueBinding;
class SentKeyRouting;
class SingleInstance;

// Whether the application may quit now: at once, not at all, or once a later reply says so.
enum class TerminateReply { now, cancel, later };

// The application's reactions to its life: launch, reopen, opened links and files, the quit path
// of the Quit commands and SIGINT, and the end of the session (SIGTERM, SIGHUP, logout), which
// asks nobody.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    using LinkHandler = std::function<void(const std::string& link)>;
    using FileOpener = std::function<void(const std::vector<std::filesystem::path>& files)>;
    using TerminateDecider = std::function<TerminateReply()>;
    // Stops what runs within a bound and then calls its argument once.
    using SessionEnder = std::function<void(std::function<void()> done)>;

    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    // Applies the theme, then starts the services; runs once.
    void launch();
    // Links go to the link handler one by one in order, then all files in one call; while openings
    // are held they wait, in order, until released.
    void openURLs(const QStringList& urls);
    // Held from launch until the library is loaded: a link or file before then would not find its VM.
    void holdOpenings();
    void releaseOpenings();
    // Another launch without anything to open: minimised windows come back and the library window
    // shows in front, through the model's hook where it is set.
    void reopen();
    // What later launches hand to the running instance is opened here, or reopens it.
    void receiveHandOvers(SingleInstance& instance);
    // The links and files named on the command line (program name first), as URLs.
    static QStringList launchURLs(const QStringList& arguments, const QString& workingFolder);
    LibraryWindow* showLibraryWindow();
    // Puts the main menu on a window of the application: its commands act on the window in front.
    void addMainMenu(QMenuBar* bar);
    LibraryWindow* libraryWindow() const { return m_library; }
    // The one Settings window, opening on General.
    void showSettings();

    // The Quit commands and SIGINT; asked again while a quit waits, the decider may quit at once.
    void requestQuit();
    // The answer to a quit that was put off.
    void replyToTerminate(bool shouldTerminate);
    bool isQuitPending() const { return m_quitPending; }
    // The session is ending: closes the alerts that wait for an answer, has the session ender stop
    // the VMs, then leaves the event loop. Before the loop runs, the end waits for `exec`.
    void endSession();
    bool isEndingSession() const { return m_ending; }
    // The application's event loop; acts on an end of the session that came before it ran.
    int exec();

    void setLinkHandler(LinkHandler handler) { m_linkHandler = std::move(handler); }
    void setFileOpener(FileOpener opener) { m_fileOpener = std::move(opener); }
    void setTerminateDecider(TerminateDecider decider) { m_decider = std::move(decider); }
    void setSessionEnder(SessionEnder ender) { m_sessionEnder = std::move(ender); }
    // Whether a person can reach the application with no window open (its tray icon shows).
    // Where they can't, closing the last window quits, asking first about VMs that still run.
    std::function<bool()> reachableWithoutWindows;
    // The quit the decider let go on was held by a window that kept its changes: the application
    // stays after all.
    std::function<void()> quitStays;
    // The main menu's commands beyond Settings and Quit, set by whoever has the model before the
    // library window first shows.
    MainMenuActions menuActions;
    // What the library window is made with, set by whoever owns each part before it first shows.
    LibraryHooks libraryHooks;
    // What the Settings window is made with beyond the stores: the model, the battery reading
    // and the controllers its sections tell of changes.
    std::function<void(SettingsWindow::Context&)> settingsContext;

    // Every hook above and of the menu's commands by name, with whether it is set: start-up's
    // check that none is forgotten.
    std::vector<std::pair<std::string_view, bool>> hooks() const
    {
        auto& menu = menuActions;
        return {
            { "linkHandler", bool(m_linkHandler) },
            { "fileOpener", bool(m_fileOpener) },
            { "terminateDecider", bool(m_decider) },
            { "sessionEnder", bool(m_sessionEnder) },
            { "settingsContext", bool(settingsContext) },
            { "reachableWithoutWindows", bool(reachableWithoutWindows) },
            { "quitStays", bool(quitStays) },
            { "menuActions.showSettings", bool(menu.showSettings) },
            { "menuActions.quit", bool(menu.quit) },
            { "menuActions.showTroubleshooting", bool(menu.showTroubleshooting) },
            { "menuActions.showProblemReport", bool(menu.showProblemReport) },
            { "menuActions.showSwitcher", bool(menu.showSwitcher) },
            { "menuActions.switcherShortcut", bool(menu.switcherShortcut) },
            { "menuActions.newVM", bool(menu.newVM) },
            { "menuActions.newRemoteMachine", bool(menu.newRemoteMachine) },
            { "menuActions.importVMs", bool(menu.importVMs) },
            { "menuActions.showAbout", bool(menu.showAbout) },
            { "menuActions.checkForUpdates", bool(menu.checkForUpdates) },
            { "menuActions.canCheckForUpdates", bool(menu.canCheckForUpdates) },
            { "menuActions.addMachineMenu", bool(menu.addMachineMenu) },
            { "menuActions.find", bool(menu.find) },
            { "menuActions.importArchive", bool(menu.importArchive) },
            { "menuActions.showWelcome", bool(menu.showWelcome) },
            { "menuActions.screenshotEntry", bool(menu.screenshotEntry) },
            { "menuActions.recordingEntry", bool(menu.recordingEntry) },
            { "menuActions.takeScreenshot", bool(menu.takeScreenshot) },
            { "menuActions.toggleRecording", bool(menu.toggleRecording) },
            { "menuActions.showKeyboardShortcuts", bool(menu.showKeyboardShortcuts) },
            { "menuActions.showLibrary", bool(menu.showLibrary) },
        };
    }

    // Routes SIGINT into `requestQuit` and SIGTERM and SIGHUP into `endSession` on the event loop.
    void watchTerminationSignals();
    // Whether any titled window that isn't a panel is visible or minimised.
    static bool hasVisibleWindows();
    static bool isTitledWindow(const QWidget& widget);

signals:
    // Just before the application quits: stop the services.
    void willTerminate();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // After a window closed: no window left and no tray to come back through.
    void windowClosed();
    // The windows a quit closes; false where one stayed open, and the quit is held up.
    bool closeWindowsToQuit();
    // The quit waits for the answer `asking` is given before it closes anything: it goes on once
    // the question has gone, and ends where the answer keeps the window.
    void holdQuitFor(QWidget* asking);
    void endQuitHold();
    void stay()
    {
        if (quitStays)
            quitStays();
    }
    bool isReachable() const { return !reachableWithoutWindows || reachableWithoutWindows() || hasVisibleWindows(); }

    void commitData(QSessionManager& manager);
    void aboutToQuit();
    void sessionEnded();

    bool m_launched = false;
    bool m_closeCheckQueued = false;
    // A window of the application's own has shown: the library, or in a start in the background
    // the first window asked for.
    bool m_windowShown = false;
    // Quitting is being asked about because the last window closed.
    bool m_askingForClosedWindows = false;
    // The quit closes its windows: the last to go doesn't ask again.
    bool m_closingToQuit = false;
    // What the quit waits for an answer to, and what its watch on that question is tied to.
    QPointer<QWidget> m_quitWaitsFor;
    QPointer<QObject> m_quitHold;
    std::optional<QStringList> m_heldURLs;
    bool m_quitPending = false;
    QPointer<LibraryWindow> m_library;
    QPointer<QWidget> m_settings;
    std::unique_ptr<MainQueueBinding> m_mainQueue;
    std::unique_ptr<SentKeyRouting> m_sentKeys;
    LinkHandler m_linkHandler;
    FileOpener m_fileOpener;
    TerminateDecider m_decider;
    SessionEnder m_sessionEnder;
    bool m_ending = false;
    bool m_ended = false;
    bool m_inMainLoop = false;
    bool m_exitWhenLoopRuns = false;
    QEventLoop* m_finalLoop = nullptr;
    QSocketNotifier* m_signals = nullptr;
};

}
