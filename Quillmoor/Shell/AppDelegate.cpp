#include "Quillmoor/Shell/AppDelegate.h"

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Core/Logger.h"
#include "Platform/Core/Preferences.h"
#include "Quillmoor/Library/LibraryWindow.h"
#include "Quillmoor/Prompts/QtPrompter.h"
#include "Quillmoor/Shell/AppColors.h"
#include "Quillmoor/Shell/MainMenu.h"
#include "Quillmoor/Shell/MainQueueBinding.h"
#include "Quillmoor/Shell/SettingsWindow.h"
#include "Quillmoor/Shell/SingleInstance.h"
#include "Quillmoor/Shell/WindowFrame.h"
#include "Quillmoor/VMSettings/VMSettingsWindow.h"
#include "Quillmoor/VMWindow/VMWindowController.h"
#include "QuillmoorKit/Shell/OpenedURLs.h"
#include "TarnwellUI/Theme/TarnwellThemeStore.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QMenuBar>
#include <QMessageBox>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace quillmoor {

namespace {

    const qm::Logger delegateLogger = qm::appLogger("delegate");
    int signalPipe[2] = { -1, -1 };

    void onTerminationSignal(int number)
    {
        int saved = errno;
        char byte = char(number);
        [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
        errno = saved;
    }

}

// A key sent to one window (xdotool's --window, accessibility tools) reaches the toolkit as a key
// of the window that has the focus, and shortcuts are matched against the active window: Ctrl+W
// sent to one window closed another. The window a key was sent to is kept here, and made the
// active one just before the key's shortcuts are looked up.
class SentKeyRouting : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7F) != XCB_KEY_PRESS)
            return false;
        target.clear();
        // A key from the keyboard goes to the focused window as it is; only a sent one names another.
        if (!(event->response_type & 0x80))
            return false;
        auto window = static_cast<xcb_key_press_event_t*>(message)->event;
        for (auto* widget : QApplication::topLevelWidgets())
            if (widget->internalWinId() == window && widget->isVisible())
                target = widget;
        return false;
    }

    QPointer<QWidget> target;
};

namespace {

    // Two buttons or more and none that Escape presses, as the toolkit picks that one: closing
    // it does nothing, and only an answer makes it go.
    bool onlyAnAnswerCloses(const QMessageBox& box)
    {
        auto buttons = box.buttons();
        if (box.escapeButton() || buttons.size() <= 1 || box.button(QMessageBox::Cancel))
            return false;
        for (auto role : { QMessageBox::RejectRole, QMessageBox::NoRole })
            if (std::count_if(
                    buttons.begin(), buttons.end(), [&](auto* button) { return box.buttonRole(button) == role; })
                == 1)
                return false;
        return true;
    }

    // An alert of its own, not a sheet: a sheet goes with its window.
    QMessageBox* alertOnlyAnAnswerCloses()
    {
        for (auto* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget);
                box && box->isVisible() && !box->parentWidget() && onlyAnAnswerCloses(*box))
                return box;
        return nullptr;
    }

    // The alerts that hold a nested event loop, so that the code waiting on them goes on.
    void closeModalWindows()
    {
        for (int tries = 0; tries < 32; ++tries) {
            auto* modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->close();
            if (QApplication::activeModalWidget() == modal)
                modal->hide();
        }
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
        connect(app, &QCoreApplication::aboutToQuit, this, &AppDelegate::aboutToQuit);
        app->installEventFilter(this);
        if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
            m_sentKeys = std::make_unique<SentKeyRouting>();
            app->installNativeEventFilter(m_sentKeys.get());
        }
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

bool AppDelegate::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ShortcutOverride && m_sentKeys && m_sentKeys->target) {
        auto* window = m_sentKeys->target.data();
        m_sentKeys->target.clear();
        auto* modal = QApplication::activeModalWidget();
        if (window != QApplication::activeWindow() && !QApplication::activePopupWidget() && (!modal || modal == window))
            QApplication::setActiveWindow(window);
        return false;
    }
    // The toolkit's own quit closes every window it has, the tray icon's too, and stops at the
    // first that won't close: the quit closes its windows itself.
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance() && !m_ending) {
        event->ignore();
        if (closeWindowsToQuit())
            QCoreApplication::exit(0);
        return true;
    }
    // The question asked because the last window closed has no reason once a window is back (the
    // tool's "open" or "start" while it waits): it goes as if cancelled, and the window is usable.
    if (event->type() == QEvent::Show && m_askingForClosedWindows && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        auto type = widget->windowType();
        if (widget->isWindow() && (type == Qt::Window || type == Qt::Dialog) && !qobject_cast<QDialog*>(widget)
            && !widget->windowFlags().testFlag(Qt::FramelessWindowHint))
            if (auto* question = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                delegateLogger.info("a window came back while quitting was asked: not quitting");
                question->reject();
            }
    }
    if (event->type() == QEvent::Show && !m_windowShown && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        m_windowShown = widget->isWindow() && widget->windowType() == Qt::Window
            && !widget->windowFlags().testFlag(Qt::FramelessWindowHint);
    }
    // Looked at once the close has taken effect, and only where the window really went.
    if (event->type() == QEvent::Close && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow()
        && !std::exchange(m_closeCheckQueued, true))
        QTimer::singleShot(0, this, [this] {
            m_closeCheckQueued = false;
            windowClosed();
        });
    return false;
}

bool AppDelegate::closeWindowsToQuit()
{
    // Once answered, that answer goes on with the quit.
    if (m_quitWaitsFor)
        return false;
    // A window that won't close would be left alone once the others had gone: the quit waits for
    // its answer first.
    if (auto* alert = alertOnlyAnAnswerCloses()) {
        delegateLogger.info("the quit waits for \"%s\" to be answered", alert->text().toUtf8().constData());
        holdQuitFor(alert);
        return false;
    }
    // VM settings with changes ask first, so a quit they hold up takes no other window with it;
    // one that asks something already is answered first.
    for (auto* widget : QApplication::topLevelWidgets()) {
        auto* settings = qobject_cast<VMSettingsWindowController*>(widget);
        if (!settings || !settings->isVisible())
            continue;
        auto sheets = settings->findChildren<QMessageBox*>(Qt::FindDirectChildrenOnly);
        if (std::any_of(sheets.begin(), sheets.end(), [](auto* sheet) { return sheet->isVisible(); })
            || !settings->close()) {
            holdQuitFor(settings);
            return false;
        }
    }
    // The person has answered the quit: no other window asks. A VM window closes as it is; the
    // application's end stops its VM with the others, within the bound the quit named. The tray
    // icon stays until the application has gone.
    m_closingToQuit = true;
    QList<QPointer<QWidget>> windows;
    for (auto* widget : QApplication::topLevelWidgets())
        if (isTitledWindow(*widget) && widget->isVisible())
            windows << widget;
    for (auto& window : windows) {
        if (!window || !window->isVisible())
            continue;
        if (auto* vmWindow = qobject_cast<VMWindowController*>(window.data()))
            vmWindow->forceClose = true;
        if (auto* box = qobject_cast<QMessageBox*>(window.data()))
            QtPrompter::closeUnanswered(*box);
        else
            window->close();
    }
    for (auto& window : windows)
        if (window && window->isVisible() && !(window->windowType() == Qt::Dialog && window->parentWidget())) {
            delegateLogger.info("not quitting: a window stayed open");
            m_closingToQuit = false;
            stay();
            return false;
        }
    return true;
}

void AppDelegate::holdQuitFor(QWidget* asking)
{
    endQuitHold();
    m_quitWaitsFor = asking;
    auto* hold = new QObject(this);
    m_quitHold = hold;
    // Each ends this hold alone, not one made since.
    auto goOn = [this, hold] {
        if (m_quitHold != hold)
            return;
        endQuitHold();
        QTimer::singleShot(0, this, [this] {
            if (!m_ending)
                QCoreApplication::quit();
        });
    };
    connect(asking, &QObject::destroyed, hold, goOn);
    if (auto* dialog = qobject_cast<QDialog*>(asking))
        connect(dialog, &QDialog::finished, hold, goOn);
    auto* settings = qobject_cast<VMSettingsWindowController*>(asking);
    if (!settings)
        return;
    connect(settings, &VMSettingsWindowController::closeAnswered, hold, [this, hold, goOn](bool closes) {
        if (closes)
            return goOn();
        if (m_quitHold != hold)
            return;
        delegateLogger.info("not quitting: the VM settings keep their changes");
        endQuitHold();
        stay();
    });
    // Another question on the window (a save's confirmation): once it is answered the quit looks
    // again, after the answer to its own question has had its say.
    for (auto* sheet : settings->findChildren<QMessageBox*>(Qt::FindDirectChildrenOnly))
        if (sheet->isVisible())
            connect(sheet, &QDialog::finished, hold, [this, goOn] { QTimer::singleShot(0, this, goOn); });
}

void AppDelegate::endQuitHold()
{
    m_quitWaitsFor = nullptr;
    if (auto* hold = m_quitHold.data())
        hold->deleteLater();
    m_quitHold = nullptr;
}

void AppDelegate::windowClosed()
{
    // Not before a window of its own first showed: alerts at start-up come and go before it.
    if (!m_windowShown || m_quitPending || m_ending || m_closingToQuit || m_quitWaitsFor
        || QApplication::activeModalWidget() || isReachable())
        return;
    // Without a tray an application with no window can't be seen or reached: it quits as a
    // desktop application does, through the quit path, so running VMs are asked about first.
    delegateLogger.info("the last window closed and no tray icon shows: quitting");
    m_askingForClosedWindows = true;
    auto reply = m_decider();
    m_askingForClosedWindows = false;
    switch (reply) {
    case TerminateReply::now:
        QCoreApplication::quit();
        break;
    case TerminateReply::cancel:
        if (!isReachable())
            showLibraryWindow();
        break;
    case TerminateReply::later:
        m_quitPending = true;
        break;
    }
}

void AppDelegate::openURLs(const QStringList& urls)
{
    if (m_ending)
        return;
    if (m_heldURLs) {
        *m_heldURLs << urls;
        return;
    }
    std::vector<std::string> list;
    for (auto& url : urls)
        list.push_back(url.toStdString());
    auto routed = qm::OpenedURLs::route(list);
    for (auto& link : routed.links)
        if (m_linkHandler)
            m_linkHandler(link);
    if (m_fileOpener)
        m_fileOpener(routed.files);
}

void AppDelegate::holdOpenings()
{
    if (!m_heldURLs)
        m_heldURLs.emplace();
}

void AppDelegate::releaseOpenings()
{
    auto held = std::exchange(m_heldURLs, std::nullopt);
    if (held && !held->isEmpty())
        openURLs(*held);
}

void AppDelegate::reopen()
{
    // Whatever is open, the person who started the application again sees it: what they
    // minimised comes back, and the library comes in front of it. The library is restored first:
    // a window manager (openbox) won't give the focus to a window restored after another.
    if (m_library && m_library->isVisible())
        WindowFrame::restore(*m_library);
    for (auto* widget : QApplication::topLevelWidgets())
        if (isTitledWindow(*widget) && widget->isVisible() && widget != m_library)
            WindowFrame::restore(*widget);
    auto model = qm::AppModel::shared();
    if (model && model->openLibraryWindow)
        model->openLibraryWindow();
    else
        showLibraryWindow();
}

void AppDelegate::receiveHandOvers(SingleInstance& instance)
{
    connect(&instance, &SingleInstance::urlsReceived, this, [this](const QStringList& urls) {
        if (urls.isEmpty())
            reopen();
        else
            openURLs(urls);
    });
}

QStringList AppDelegate::launchURLs(const QStringList& arguments, const QString& workingFolder)
{
    QStringList urls;
    for (qsizetype i = 1; i < arguments.size(); ++i)
        urls << QString::fromStdString(qm::argumentAsURL(arguments[i].toStdString(), workingFolder.toStdString()));
    return urls;
}

LibraryWindow* AppDelegate::showLibraryWindow()
{
    if (!m_library) {
        m_library = new LibraryWindow(qm::AppModel::shared(), libraryHooks);
        addMainMenu(m_library->menuBar());
    }
    WindowFrame::bringForward(*m_library);
    return m_library;
}

void AppDelegate::addMainMenu(QMenuBar* bar)
{
    auto actions = menuActions;
    actions.showSettings = [this] { showSettings(); };
    actions.quit = [this] { requestQuit(); };
    buildMainMenu(bar, qm::Preferences::standard(), actions);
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

bool AppDelegate::isTitledWindow(const QWidget& widget)
{
    auto type = widget.windowType();
    if (type == Qt::Tool || type == Qt::Popup || type == Qt::ToolTip || type == Qt::SplashScreen)
        return false;
    return !widget.windowFlags().testFlag(Qt::FramelessWindowHint);
}

bool AppDelegate::hasVisibleWindows()
{
    // Iconified windows are visible to the toolkit; a closed one keeps its minimised state.
    for (auto* widget : QApplication::topLevelWidgets())
        if (isTitledWindow(*widget) && widget->isVisible())
            return true;
    return false;
}

void AppDelegate::requestQuit()
{
    if (m_ending)
        return;
    // The quit has been answered and waits for a window's question: that one is shown again.
    if (m_quitWaitsFor) {
        WindowFrame::bringForward(*m_quitWaitsFor);
        return;
    }
    // A quit asked while one waits is asked about again: the wait may have no end in sight.
    switch (m_decider()) {
    case TerminateReply::now:
        m_quitPending = false;
        QCoreApplication::quit();
        break;
    case TerminateReply::cancel:
        if (m_quitPending)
            replyToTerminate(false);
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
    // The end of the session decides by itself when to leave.
    if (shouldTerminate && !m_ending)
        QCoreApplication::quit();
    // Staying, the application keeps a way back to it.
    else if (!shouldTerminate && !m_ending && !isReachable())
        showLibraryWindow();
}

void AppDelegate::commitData(QSessionManager&)
{
    // Nobody is there to answer an alert when the session ends; the logout isn't held up either.
    endSession();
}

void AppDelegate::endSession()
{
    if (m_ending)
        return;
    m_ending = true;
    endQuitHold();
    if (!m_finalLoop)
        delegateLogger.info("the session is ending: stopping the VMs without asking");
    closeModalWindows();
    if (!m_sessionEnder) {
        sessionEnded();
        return;
    }
    // The ender has its own bound; past this one the session manager's kill would come anyway.
    QTimer::singleShot(std::chrono::seconds(60), this, [this] { sessionEnded(); });
    m_sessionEnder([self = QPointer<AppDelegate>(this)] {
        if (self)
            self->sessionEnded();
    });
}

void AppDelegate::sessionEnded()
{
    if (m_ended)
        return;
    m_ended = true;
    if (m_finalLoop)
        m_finalLoop->quit();
    else if (m_inMainLoop)
        QCoreApplication::exit(0);
    else
        m_exitWhenLoopRuns = true;
}

int AppDelegate::exec()
{
    m_inMainLoop = true;
    // exit() before the loop runs is forgotten when it starts.
    if (m_exitWhenLoopRuns)
        QTimer::singleShot(0, this, [] { QCoreApplication::exit(0); });
    int code = QApplication::exec();
    m_inMainLoop = false;
    // Preferences are written behind the main thread's back; what changed is on disk before we go.
    qm::Preferences::standard().flush();
    return code;
}

void AppDelegate::aboutToQuit()
{
    // However the loop was left (the session manager's own quit too), no engine process outlives
    // the application: what still runs is stopped as at the end of the session.
    if (m_sessionEnder && !m_ended) {
        QEventLoop loop;
        m_finalLoop = &loop;
        endSession();
        if (!m_ended)
            loop.exec();
        m_finalLoop = nullptr;
    }
    willTerminate();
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
        bool ends = false, quits = false;
        for (ssize_t count; (count = ::read(signalPipe[0], buffer, sizeof buffer)) > 0;)
            for (ssize_t i = 0; i < count; ++i)
                (buffer[i] == SIGINT ? quits : ends) = true;
        if (ends)
            endSession();
        else if (quits)
            requestQuit();
    });
    struct sigaction action { };
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}

}
