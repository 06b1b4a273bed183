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
#include <string>
#include <vector>

class QSessionManager;
class QSocketNotifier;

namespace quillmoor {

class MainQueueBinding;

// Whether the application may quit now: at once, not at all, or once a later reply says so.
enum class TerminateReply { now, cancel, later };

// The application's reactions to its life: launch, reopen, opened links and files, and the one
// quit path that the Quit commands, SIGTERM, SIGINT and the session's logout all take.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    using LinkHandler = std::function<void(const std::string& link)>;
    using FileOpener = std::function<void(const std::vector<std::filesystem::path>& files)>;
    using TerminateDecider = std::function<TerminateReply()>;

    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    // Applies the theme, then starts the services; runs once.
    void launch();
    // Links go to the link handler one by one in order, then all files in one call.
    void openURLs(const QStringList& urls);
    // Another launch without anything to open: bring the library window back when nothing is visible.
    void reopen();
    LibraryWindow* showLibraryWindow();
    LibraryWindow* libraryWindow() const { return m_library; }
    // The one Settings window, opening on General.
    void showSettings();

    void requestQuit();
    // The answer to a quit that was put off.
    void replyToTerminate(bool shouldTerminate);
    bool isQuitPending() const { return m_quitPending; }

    void setLinkHandler(LinkHandler handler) { m_linkHandler = std::move(handler); }
    void setFileOpener(FileOpener opener) { m_fileOpener = std::move(opener); }
    void setTerminateDecider(TerminateDecider decider) { m_decider = std::move(decider); }
    // The main menu's commands beyond Settings and Quit, set by whoever has the model before the
    // library window first shows.
    MainMenuActions menuActions;
    // What the Settings window is made with beyond the stores: the model, the battery reading
    // and the controllers its sections tell of changes.
    std::function<void(SettingsWindow::Context&)> settingsContext;

    // Routes SIGTERM and SIGINT into `requestQuit` on the event loop.
    void watchTerminationSignals();
    // Whether any titled window that isn't a panel is visible or minimised.
    static bool hasVisibleWindows();

signals:
    // Just before the application quits: stop the services.
    void willTerminate();

private:
    void commitData(QSessionManager& manager);

    bool m_launched = false;
    bool m_quitPending = false;
    QPointer<LibraryWindow> m_library;
    QPointer<QWidget> m_settings;
    std::unique_ptr<MainQueueBinding> m_mainQueue;
    LinkHandler m_linkHandler;
    FileOpener m_fileOpener;
    TerminateDecider m_decider;
    QSocketNotifier* m_signals = nullptr;
};

}
