#include "Quillmoor/Shell/AppDelegate.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Core/Logger.h"
#include "Platform/Core/Preferences.h"
#include "Quillmoor/Library/LibraryWindow.h"
#include "Quillmoor/Shell/AppColors.h"
#include "Quillmoor/Shell/MainMenu.h"
#include "Quillmoor/Shell/MainQueueBinding.h"
#include "Quillmoor/Shell/SettingsWindow.h"
#include "QuillmoorKit/Shell/OpenedURLs.h"
#include "TarnwellUI/Theme/TarnwellThemeStore.h"

#include <QApplication>
#include <QMenuBar>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QWidget>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace quillmoor {

namespace {

    const qm::Logger delegateLogger = qm::appLogger("delegate");
    int signalPipe[2] = { -1, -1 };

    void onTerminationSignal(int)
    {
        char byte = 1;
        [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
    }

}

AppDelegate::AppDelegate(QObject* parent)
    : QObject(parent)
    , m_mainQueue(std::make_unique<MainQueueBinding>(qm::MainQueue::shared()))
{
    m_linkHandler
        = [](const std::string& link) { delegateLogger.info("link %s: nothing handles links yet", link.c_str()); };
    m_fileOpener = [](const std::vector<std::filesystem::path>& files) {
        for (auto& file : files)
            delegateLogger.info("open %s: the library can't take files yet", file.c_str());
    };
    m_decider = [] { return TerminateReply::now; };
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::commitDataRequest, this, &AppDelegate::commitData);
        connect(app, &QCoreApplication::aboutToQuit, this, &AppDelegate::willTerminate);
    }
}

AppDelegate::~AppDelegate()
{
    if (m_library)
        delete m_library.data();
    if (m_settings)
        delete m_settings.data();
}

void AppDelegate::launch()
{
    if (m_launched)
        return;
    m_launched = true;
    tarnwell::TarnwellThemeStore::shared().setAppAccent(AppColors::appAccent());
    tarnwell::TarnwellThemeStore::shared().apply();
}

void AppDelegate::openURLs(const QStringList& urls)
{
    std::vector<std::string> list;
    for (auto& url : urls)
        list.push_back(url.toStdString());
    auto routed = qm::OpenedURLs::route(list);
    for (auto& link : routed.links)
        m_linkHandler(link);
    m_fileOpener(routed.files);
}

void AppDelegate::reopen()
{
    if (!hasVisibleWindows())
        showLibraryWindow();
}

LibraryWindow* AppDelegate::showLibraryWindow()
{
    if (!m_library) {
        m_library = new LibraryWindow;
        auto actions = menuActions;
        actions.showSettings = [this] { showSettings(); };
        actions.quit = [this] { requestQuit(); };
        buildMainMenu(m_library->menuBar(), qm::Preferences::standard(), actions);
    }
    if (m_library->isMinimized())
        m_library->showNormal();
    else
        m_library->show();
    m_library->raise();
    m_library->activateWindow();
    return m_library;
}

void AppDelegate::showSettings()
{
    // A window that was closed is made again: it opens on General, with sections that read their
    // preferences afresh.
    if (m_settings && !m_settings->isVisible())
        delete m_settings.data();
    if (!m_settings) {
        SettingsWindow::Context context(qm::Preferences::standard(), tarnwell::TarnwellThemeStore::shared());
        if (settingsContext)
            settingsContext(context);
        m_settings = new SettingsWindow(std::move(context));
    }
    m_settings->show();
    m_settings->raise();
    m_settings->activateWindow();
}

bool AppDelegate::hasVisibleWindows()
{
    for (auto* widget : QApplication::topLevelWidgets()) {
        auto type = widget->windowType();
        if (type == Qt::Tool || type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen)
            continue;
        if (widget->windowFlags().testFlag(Qt::FramelessWindowHint))
            continue;
        // Iconified windows are visible to the toolkit; a closed one keeps its minimised state.
        if (widget->isVisible())
            return true;
    }
    return false;
}

void AppDelegate::requestQuit()
{
    if (m_quitPending)
        return;
    switch (m_decider()) {
    case TerminateReply::now:
        QCoreApplication::quit();
        break;
    case TerminateReply::cancel:
        break;
    case TerminateReply::later:
        m_quitPending = true;
        break;
    }
}

void AppDelegate::replyToTerminate(bool shouldTerminate)
{
    if (!m_quitPending)
        return;
    m_quitPending = false;
    if (shouldTerminate)
        QCoreApplication::quit();
}

void AppDelegate::commitData(QSessionManager& manager)
{
    // Logging out takes the quit path; while VMs still need a decision, the logout waits for none.
    if (m_quitPending) {
        manager.cancel();
        return;
    }
    switch (m_decider()) {
    case TerminateReply::now:
        break;
    case TerminateReply::cancel:
        manager.cancel();
        break;
    case TerminateReply::later:
        m_quitPending = true;
        manager.cancel();
        break;
    }
}

void AppDelegate::watchTerminationSignals()
{
    if (m_signals)
        return;
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        delegateLogger.error("can't watch for termination signals");
        return;
    }
    m_signals = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_signals, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        while (::read(signalPipe[0], buffer, sizeof buffer) > 0) { }
        requestQuit();
    });
    struct sigaction action { };
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

}
