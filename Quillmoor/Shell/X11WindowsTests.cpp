#include "Platform/Host/Host.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/Sockets/UnixSocket.h"
#include "Platform/Testing/PeerProgram.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "Quillmoor/Shell/SingleInstance.h"
#include "Quillmoor/Shell/StatusMenuController.h"
#include "Quillmoor/VMSettings/VMSettingsWindow.h"
#include "Quillmoor/VMWindow/VMWindowController.h"
#include "QuillmoorKit/AppControl/ControlDispatcher.h"
#include "QuillmoorKit/Control/CLIAppLaunch.h"
#include "QuillmoorKit/Control/ControlSocketClient.h"
#include "QuillmoorKit/Control/ControlSocketPath.h"
#include "QuillmoorKit/FrameworkEngine/RealFrameworkTestSupport.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace quillmoor {
namespace {

    // Keys as xdotool sends them to one window (as accessibility tools deliver keys), whichever
    // window is active.
    int sendKeys(const QWidget& window, const std::string& keys)
    {
        qm::SpawnOptions options;
        options.output = STDOUT_FILENO;
        options.error = STDERR_FILENO;
        return qm::PeerProgram::status({ "xdotool", "key", "--window", std::to_string(window.winId()), keys }, options);
    }

    // Why a test can't run here: these need the Xvfb run of these tests, most of them xdotool too.
    std::optional<std::string> missingX11Session(bool xdotool = true)
    {
        tarnwell::testApplication();
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            return "needs an X11 session (the Xvfb run of these tests)";
        if (xdotool && !qm::PeerProgram::exists("xdotool"))
            return "xdotool is missing (scripts/bootstrap installs it)";
        return std::nullopt;
    }

    // The application as main() builds it, under a real X server (the Xvfb run of these tests).
    TEST(X11Windows, ACloseKeySentToOneWindowClosesThatWindowAlone)
    {
        if (auto missing = missingX11Session())
            GTEST_SKIP() << *missing;
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        auto bundle = SessionTesting::createFirmwareVM(SessionTesting::libraryFolder());
        SessionTesting::RunningSession running;
        auto item = running.waitForItem(bundle);
        ASSERT_TRUE(item);
        auto* library = running.delegate.libraryWindow();
        ASSERT_TRUE(library);
        auto* settings = VMSettingsWindowManager::shared().show(item);
        ASSERT_TRUE(settings);
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] { return settings->isVisible() && library->isVisible(); }, std::chrono::seconds(10)));
        library->activateWindow();
        tarnwell::runEventsUntil([&] { return false; }, std::chrono::milliseconds(300));

        ASSERT_EQ(sendKeys(*settings, "ctrl+w"), 0);
        EXPECT_TRUE(tarnwell::runEventsUntil(
            [&] { return !VMSettingsWindowManager::shared().controller(item->id()); }, std::chrono::seconds(10)))
            << "the settings window stayed";
        tarnwell::runEventsUntil([&] { return false; }, std::chrono::milliseconds(500));
        EXPECT_TRUE(library->isVisible()) << "the library window closed with it";

        // The window comes back, and the library's own key closes the library alone.
        settings = VMSettingsWindowManager::shared().show(item);
        ASSERT_TRUE(settings);
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return settings->isVisible(); }, std::chrono::seconds(10)));
        ASSERT_EQ(sendKeys(*library, "ctrl+w"), 0);
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return !library->isVisible(); }, std::chrono::seconds(10)));
        tarnwell::runEventsUntil([&] { return false; }, std::chrono::milliseconds(500));
        EXPECT_TRUE(VMSettingsWindowManager::shared().controller(item->id()));
        if (auto* open = VMSettingsWindowManager::shared().controller(item->id()))
            open->closeWithoutAsking();
    }

    // What the X server holds of a window, through a connection of its own: not what the toolkit
    // believes it asked for.
    class X11Look {
    public:
        X11Look()
            : m_connection(xcb_connect(nullptr, nullptr))
        {
            m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        }
        ~X11Look() { xcb_disconnect(m_connection); }
        X11Look(const X11Look&) = delete;
        X11Look& operator=(const X11Look&) = delete;

        bool viewable(xcb_window_t window)
        {
            auto* reply = xcb_get_window_attributes_reply(
                m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
            bool shown = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
            free(reply);
            return shown;
        }
        // Minimised as the window manager keeps it: WM_STATE Iconic, or _NET_WM_STATE_HIDDEN.
        bool minimised(xcb_window_t window)
        {
            auto state = cardinals(window, atom("WM_STATE"), atom("WM_STATE"));
            auto hidden = cardinals(window, atom("_NET_WM_STATE"), XCB_ATOM_ATOM);
            return (!state.empty() && state[0] == 3)
                || std::find(hidden.begin(), hidden.end(), atom("_NET_WM_STATE_HIDDEN")) != hidden.end();
        }
        // Where the window (its frame, where a window manager framed it) stands among the
        // screen's windows, from the bottom.
        int stackingIndex(xcb_window_t window)
        {
            auto top = window;
            for (;;) {
                auto* reply = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, top), nullptr);
                if (!reply)
                    return -1;
                auto parent = reply->parent;
                free(reply);
                if (parent == m_root || parent == XCB_NONE)
                    break;
                top = parent;
            }
            auto* tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr);
            if (!tree)
                return -1;
            auto* children = xcb_query_tree_children(tree);
            int count = xcb_query_tree_children_length(tree);
            int index = int(std::find(children, children + count, top) - children);
            free(tree);
            return index < count ? index : -1;
        }
        std::optional<xcb_window_t> activeWindow()
        {
            auto active = cardinals(m_root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
            return active.empty() ? std::nullopt : std::optional(active[0]);
        }
        // Startup-notification messages to the screen from now on, as a launcher hears them.
        void listenForLaunches()
        {
            uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
            xcb_flush(m_connection);
        }
        std::vector<std::string> launchMessages()
        {
            auto begin = atom("_NET_STARTUP_INFO_BEGIN");
            auto more = atom("_NET_STARTUP_INFO");
            while (auto* event = xcb_poll_for_event(m_connection)) {
                if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
                    auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                    if (message->type == begin)
                        m_pieces.clear();
                    if (message->type == begin || message->type == more) {
                        m_pieces.append(reinterpret_cast<const char*>(message->data.data8), 20);
                        if (auto end = m_pieces.find('\0'); end != std::string::npos) {
                            m_launches.push_back(m_pieces.substr(0, end));
                            m_pieces.clear();
                        }
                    }
                }
                free(event);
            }
            return m_launches;
        }
        bool hasWindowManager()
        {
            return !cardinals(m_root, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW).empty();
        }
        // The shown windows on the screen of a process, by the id the toolkit puts on them.
        std::vector<xcb_window_t> shownWindowsOf(pid_t pid)
        {
            std::vector<xcb_window_t> shown;
            auto* tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr);
            if (!tree)
                return shown;
            auto* children = xcb_query_tree_children(tree);
            for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
                auto owner = cardinals(children[i], atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
                if (!owner.empty() && pid_t(owner[0]) == pid && viewable(children[i]))
                    shown.push_back(children[i]);
            }
            free(tree);
            return shown;
        }
        // As a window manager's close button asks a window to close.
        void askToClose(xcb_window_t window)
        {
            xcb_client_message_event_t event {};
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 32;
            event.window = window;
            event.type = atom("WM_PROTOCOLS");
            event.data.data32[0] = atom("WM_DELETE_WINDOW");
            event.data.data32[1] = XCB_CURRENT_TIME;
            xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
            xcb_flush(m_connection);
        }

    private:
        xcb_atom_t atom(const char* name)
        {
            auto* reply = xcb_intern_atom_reply(
                m_connection, xcb_intern_atom(m_connection, 0, uint16_t(strlen(name)), name), nullptr);
            xcb_atom_t value = reply ? reply->atom : XCB_NONE;
            free(reply);
            return value;
        }
        std::vector<uint32_t> cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
        {
            auto* reply = xcb_get_property_reply(
                m_connection, xcb_get_property(m_connection, 0, window, property, type, 0, 64), nullptr);
            std::vector<uint32_t> values;
            if (reply && reply->format == 32) {
                auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
                values.assign(data, data + xcb_get_property_value_length(reply) / 4);
            }
            free(reply);
            return values;
        }

        xcb_connection_t* m_connection;
        xcb_window_t m_root;
        std::string m_pieces;
        std::vector<std::string> m_launches;
    };

    // A private home whose runtime folder the programs the test starts share with it: they find
    // this process's instance and control socket there.
    bool usePrivateHomeAndRuntime(const std::filesystem::path& home)
    {
        SessionTesting::startProgramsIn(home, SessionTesting::ProgramDisplay::ownXServer);
        return SessionTesting::usePrivateHome(home);
    }

    // Iconified by the window manager, as its title bar's button does.
    bool minimise(X11Look& look, const QWidget& window)
    {
        qm::SpawnOptions options;
        options.error = STDERR_FILENO;
        if (qm::PeerProgram::status({ "xdotool", "windowminimize", std::to_string(window.winId()) }, options) != 0)
            return false;
        return tarnwell::runEventsUntil(
            [&] { return look.minimised(window.winId()) && !look.viewable(window.winId()); }, std::chrono::seconds(30));
    }

#if defined(QUILLMOOR_APP_PATH)
    // The library closed or minimised, a VM window open or minimised, with and without a window
    // manager, and no tray: a second start of the real program brings the application forward.
    // The library is mapped, not minimised and above the VM window, and the VM window is back
    // from the taskbar.
    TEST(X11Windows, StartingTheApplicationAgainBringsItForward)
    {
        if (auto missing = missingX11Session())
            GTEST_SKIP() << *missing;
        qm::TemporaryFolder folder;
        if (!usePrivateHomeAndRuntime(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        auto bundle = SessionTesting::createFirmwareVM(SessionTesting::libraryFolder());
        QApplication::setQuitOnLastWindowClosed(false);
        StatusMenuController::trayAvailable = [] { return false; };
        X11Look look;
        look.listenForLaunches();

        enum class Library { closed, minimised };
        struct Case {
            Library library;
            bool vmWindowMinimised;
        };
        std::shared_ptr<qm::ChildProcess> manager;
        for (bool withManager : { false, true }) {
            if (withManager) {
                if (!qm::PeerProgram::exists("openbox")) {
                    std::cerr << "openbox is missing (scripts/bootstrap installs it): no window manager tried\n";
                    break;
                }
                qm::SpawnOptions options;
                options.error = STDERR_FILENO;
                manager = qm::ChildProcess::spawn({ qm::findProgram("openbox")->string(), "--sm-disable" }, options);
                ASSERT_TRUE(tarnwell::runEventsUntil([&] { return look.hasWindowManager(); }, std::chrono::seconds(10)))
                    << "openbox didn't start";
            }
            // Without a window manager nothing can be minimised.
            std::vector<Case> cases { { Library::closed, false } };
            if (withManager)
                cases.insert(cases.end(),
                    { { Library::closed, true }, { Library::minimised, false }, { Library::minimised, true } });
            for (auto [library, vmMinimised] : cases) {
                SCOPED_TRACE(std::string(withManager ? "openbox" : "no window manager") + ", library "
                    + (library == Library::closed ? "closed" : "minimised") + ", VM window "
                    + (vmMinimised ? "minimised" : "open"));
                SingleInstance instance(SingleInstance::defaultFolder());
                ASSERT_EQ(instance.claim({}), SingleInstance::Role::primary);
                SessionTesting::RunningSession running;
                running.delegate.receiveHandOvers(instance);
                auto item = running.waitForItem(bundle);
                ASSERT_TRUE(item);
                auto* window = SessionTesting::shownWindow(running.model(), item);
                ASSERT_TRUE(window);
                auto* libraryWindow = running.delegate.libraryWindow();
                ASSERT_TRUE(libraryWindow);
                ASSERT_TRUE(tarnwell::runEventsUntil(
                    [&] { return look.viewable(window->winId()) && look.viewable(libraryWindow->winId()); },
                    std::chrono::seconds(30)));
                // The toolkit asks for the VM window to be active once it hears the window is
                // mapped, which the server shows first: a window manager that hears that ask after
                // the minimise below brings the window back.
                if (withManager) {
                    ASSERT_TRUE(tarnwell::runEventsUntil(
                        [&] { return look.activeWindow() == xcb_window_t(window->winId()); }, std::chrono::seconds(30)))
                        << "the VM window didn't become the active window";
                }
                if (vmMinimised) {
                    ASSERT_TRUE(minimise(look, *window)) << "the window manager didn't minimise the VM window";
                }
                if (library == Library::minimised) {
                    ASSERT_TRUE(minimise(look, *libraryWindow)) << "the window manager didn't minimise the library";
                } else {
                    ASSERT_EQ(sendKeys(*libraryWindow, "ctrl+w"), 0);
                    ASSERT_TRUE(tarnwell::runEventsUntil(
                        [&] { return !look.viewable(libraryWindow->winId()); }, std::chrono::seconds(10)));
                }

                // Started as a desktop entry with startup notification starts it.
                qm::SpawnOptions options;
                options.output = STDOUT_FILENO;
                options.error = STDERR_FILENO;
                std::string launch = "quillmoor-again-" + std::to_string(look.launchMessages().size()) + "_TIME0";
                ::setenv("DESKTOP_STARTUP_ID", launch.c_str(), 1);
                auto again = qm::ChildProcess::spawn({ QUILLMOOR_APP_PATH }, options);
                ::unsetenv("DESKTOP_STARTUP_ID");
                EXPECT_TRUE(tarnwell::runEventsUntil([&] { return !again->isRunning(); }, std::chrono::seconds(60)));
                if (again->isRunning())
                    again->kill();
                EXPECT_EQ(again->waitForExit(), 0);
                EXPECT_TRUE(tarnwell::runEventsUntil(
                    [&] {
                        auto heard = look.launchMessages();
                        return std::find(heard.begin(), heard.end(), "remove: ID=\"" + launch + "\"") != heard.end();
                    },
                    std::chrono::seconds(10)))
                    << "the launch wasn't completed: the desktop's busy pointer waits out its time";

                libraryWindow = running.delegate.libraryWindow();
                ASSERT_TRUE(libraryWindow);
                auto forward = [&] {
                    return look.viewable(libraryWindow->winId()) && !look.minimised(libraryWindow->winId())
                        && look.viewable(window->winId()) && !look.minimised(window->winId())
                        && look.stackingIndex(libraryWindow->winId()) > look.stackingIndex(window->winId());
                };
                EXPECT_TRUE(tarnwell::runEventsUntil(forward, std::chrono::seconds(10)))
                    << "library shown " << look.viewable(libraryWindow->winId()) << ", minimised "
                    << look.minimised(libraryWindow->winId()) << ", at " << look.stackingIndex(libraryWindow->winId())
                    << "; VM window shown " << look.viewable(window->winId()) << ", minimised "
                    << look.minimised(window->winId()) << ", at " << look.stackingIndex(window->winId());
                if (withManager) {
                    EXPECT_TRUE(tarnwell::runEventsUntil(
                        [&] { return look.activeWindow() == xcb_window_t(libraryWindow->winId()); },
                        std::chrono::seconds(10)))
                        << "the library isn't the active window";
                }
                window->forceClose = true;
                window->close();
                libraryWindow->close();
            }
        }
        if (manager) {
            manager->terminate();
            manager->waitForExit();
        }
        StatusMenuController::trayAvailable = nullptr;
    }
#endif

#if defined(QUILLMOOR_APP_PATH) && defined(QUILLMOOR_TOOL_PATH)
    // A handle on the process at the other end of a connected socket: the kernel's own where it
    // gives one, else one opened while the connection shows the process is there.
    qm::FileDescriptor peerProcess(int connection, pid_t pid)
    {
        constexpr int peerPIDFD = 77; // SO_PEERPIDFD, newer than these headers
        int descriptor = -1;
        socklen_t length = sizeof descriptor;
        if (::getsockopt(connection, SOL_SOCKET, peerPIDFD, &descriptor, &length) == 0 && descriptor >= 0)
            return qm::FileDescriptor(descriptor);
        return qm::FileDescriptor(int(::syscall(SYS_pidfd_open, pid, 0)));
    }

    // Whether the process behind the handle has ended (a process's handle reads ready then).
    bool hasEnded(const qm::FileDescriptor& process)
    {
        pollfd entry { process.get(), POLLIN, 0 };
        return ::poll(&entry, 1, 0) == 1;
    }

    // The real tool with no application running, in a desktop session: it opens the real
    // application in the background, in a session of its own with its input on /dev/null and its
    // output in its log, and
    // its request is answered. No window shows for that start; "open" then shows the VM's.
    TEST(X11Windows, TheToolOpensTheApplicationInTheBackground)
    {
        if (auto missing = missingX11Session(false))
            GTEST_SKIP() << *missing;
        qm::TemporaryFolder folder;
        if (!usePrivateHomeAndRuntime(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        SessionTesting::createFirmwareVM(SessionTesting::libraryFolder());
        X11Look look;

        auto listed = qm::runProgramWithInput({ QUILLMOOR_TOOL_PATH, "list" });
        EXPECT_EQ(listed.status, 0) << listed.output;
        EXPECT_NE(listed.output.find("Firmware"), std::string::npos)
            << listed.output << qm::FileIO::read(qm::CLIAppLaunch::defaultLog());
        auto socket = qm::ControlSocketPath::resolve();
        qm::FileDescriptor connection = qm::UnixSocket::create();
        ASSERT_NO_THROW(qm::UnixSocket::connect(connection.get(), socket.string())) << "nothing answers";
        struct ucred peer { };
        socklen_t length = sizeof peer;
        ASSERT_EQ(::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length), 0);
        pid_t app = peer.pid;
        // The application isn't this test's child: it is signalled, if at all, through a handle on
        // that very process, never by an id that may be someone else's once it has gone.
        qm::FileDescriptor process = peerProcess(connection.get(), app);
        ASSERT_TRUE(process.isOpen()) << "no handle on the application: " << std::strerror(errno);
        connection.reset();
        EXPECT_EQ(::getsid(app), app) << "the application shares a session with the tool";
        std::error_code error;
        auto stream = [&](const char* number) {
            return std::filesystem::read_symlink("/proc/" + std::to_string(app) + "/fd/" + number, error);
        };
        EXPECT_EQ(stream("0"), "/dev/null");
        // What it writes goes where the tool can point to when it doesn't answer.
        for (const char* number : { "1", "2" })
            EXPECT_EQ(stream(number), qm::CLIAppLaunch::defaultLog());
        tarnwell::runEventsUntil([] { return false; }, std::chrono::seconds(2));
        EXPECT_EQ(look.shownWindowsOf(app).size(), 0u) << "a window showed for a start in the background";

        auto again = qm::runProgramWithInput({ QUILLMOOR_TOOL_PATH, "open", "Firmware" });
        EXPECT_EQ(again.status, 0) << again.output;
        EXPECT_TRUE(
            tarnwell::runEventsUntil([&] { return look.shownWindowsOf(app).size() == 1; }, std::chrono::seconds(20)))
            << look.shownWindowsOf(app).size() << " windows shown";

        // With no tray here, closing that window, its last, quits it as closing the library would.
        for (auto window : look.shownWindowsOf(app))
            look.askToClose(window);
        EXPECT_TRUE(
            tarnwell::runEventsUntil([&] { return !qm::ControlSocketClient::probe(socket); }, std::chrono::seconds(30)))
            << "the application stayed out of reach, with no window and no tray icon";
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return hasEnded(process); }, std::chrono::seconds(30)))
            << "the application didn't quit";
        for (int signal : { SIGTERM, SIGKILL }) {
            if (hasEnded(process))
                break;
            ::syscall(SYS_pidfd_send_signal, process.get(), signal, nullptr, 0);
            tarnwell::runEventsUntil([&] { return hasEnded(process); }, std::chrono::seconds(10));
        }
    }
#endif

    QAbstractButton* buttonNamed(QMessageBox& box, const QString& title)
    {
        for (auto* button : box.buttons())
            if (button->text() == title)
                return button;
        return nullptr;
    }

    // The tool's "start" and "open" of a VM, handled as the control socket hands them on.
    bool handled(qm::ControlCommand command)
    {
        auto task = qm::ControlDispatcher::shared().handle(qm::ControlRequest::make(command, "Firmware"));
        task.start(qm::MainQueue::shared());
        return tarnwell::runEventsUntil([&] { return task.isDone(); }, std::chrono::seconds(30)) && task.result().ok;
    }

    // With a VM running, every window closed by a key sent to it or by its close button: where
    // no tray icon shows, quitting is asked. The tool's "start" while that question waits brings
    // the VM's window back, and the question goes: the window can be used, and nothing quits or
    // stops. Where a tray shows, nothing is asked, and the tool's "open" brings the VM window
    // back. Either way its Window menu's Library brings the library back, with no alert left.
    TEST(X11Windows, WindowsComeBackAfterEveryWindowClosedWithAVMRunning)
    {
        if (auto missing = missingX11Session())
            GTEST_SKIP() << *missing;
        if (!qm::haveFirmwareEmulator() || qm::Host::architecture() != "x86_64")
            GTEST_SKIP() << "qemu-system-x86 or OVMF is not installed";
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        auto bundle = SessionTesting::createFirmwareVM(SessionTesting::libraryFolder());
        QApplication::setQuitOnLastWindowClosed(false);
        registerEngines();
        for (bool tray : { false, true }) {
            SCOPED_TRACE(tray ? "with a tray" : "without a tray");
            StatusMenuController::trayAvailable = [tray] { return tray; };
            SessionTesting::RunningSession running;
            running.session->startServices();
            auto item = running.waitForItem(bundle);
            ASSERT_TRUE(item);
            ASSERT_TRUE(SessionTesting::startsAndRuns(running.model(), item, std::chrono::seconds(90)));
            auto* vmWindows = dynamic_cast<QtVMWindowManager*>(&running.model().windows());
            ASSERT_TRUE(vmWindows);
            auto* window = SessionTesting::shownWindow(running.model(), item);
            ASSERT_TRUE(window);
            auto* library = running.delegate.libraryWindow();
            ASSERT_TRUE(library);
            ASSERT_TRUE(tarnwell::runEventsUntil(
                [&] { return window->isVisible() && library->isVisible(); }, std::chrono::seconds(10)));

            // The VM window's own question is answered "Keep Running"; quitting's question is
            // left waiting while the tool asks to start the VM, and answered Cancel only if it
            // is still there a while later.
            QStringList asked;
            bool broughtBack = false;
            bool stayed = false;
            std::chrono::steady_clock::time_point since;
            QTimer answers;
            QObject::connect(&answers, &QTimer::timeout, [&] {
                for (auto* widget : QApplication::topLevelWidgets()) {
                    auto* box = qobject_cast<QMessageBox*>(widget);
                    if (!box || !box->isVisible())
                        continue;
                    if (auto* keep = buttonNamed(*box, QStringLiteral("Keep Running"))) {
                        asked << QStringLiteral("close: ") + box->text();
                        keep->click();
                    } else if (auto* cancel = buttonNamed(*box, QStringLiteral("Cancel")); !broughtBack) {
                        asked << QStringLiteral("quit: ") + box->text();
                        broughtBack = true;
                        since = std::chrono::steady_clock::now();
                        EXPECT_TRUE(handled(qm::ControlCommand::start));
                    } else if (std::chrono::steady_clock::now() - since > std::chrono::seconds(5)) {
                        stayed = true;
                        if (cancel)
                            cancel->click();
                        else
                            box->reject();
                    }
                }
            });
            answers.start(50);

            ASSERT_EQ(sendKeys(*library, "ctrl+w"), 0);
            ASSERT_TRUE(tarnwell::runEventsUntil([&] { return !library->isVisible(); }, std::chrono::seconds(10)));
            window->close();
            const auto isRunning = QString::fromUtf8("\u201C\u2068Firmware\u2069\u201D Is Running");
            if (tray) {
                EXPECT_TRUE(
                    tarnwell::runEventsUntil([&] { return !vmWindows->window(item->id()); }, std::chrono::seconds(10)));
                tarnwell::runEventsUntil([] { return false; }, std::chrono::seconds(1));
                EXPECT_EQ(asked, QStringList { QStringLiteral("close: ") + isRunning });
                EXPECT_TRUE(handled(qm::ControlCommand::open));
            } else {
                EXPECT_TRUE(tarnwell::runEventsUntil([&] { return broughtBack; }, std::chrono::seconds(10)))
                    << asked.join(QStringLiteral(" | ")).toStdString();
                EXPECT_EQ(asked,
                    (QStringList { QStringLiteral("close: ") + isRunning, QStringLiteral("quit: ") + isRunning }));
            }
            EXPECT_TRUE(tarnwell::runEventsUntil(
                [&] {
                    auto* shown = vmWindows->window(item->id());
                    return shown && shown->isVisible() && !QApplication::activeModalWidget();
                },
                std::chrono::seconds(10)))
                << "an alert still holds the application: " << asked.join(QStringLiteral(" | ")).toStdString();
            EXPECT_FALSE(stayed) << "quitting's question stayed after the VM window came back";
            EXPECT_FALSE(running.delegate.isQuitPending());
            EXPECT_EQ(item->runner()->state(), qm::VMState::running);

            // The library comes back from the VM window's Window menu.
            window = vmWindows->window(item->id());
            ASSERT_TRUE(window);
            QAction* libraryItem = nullptr;
            for (auto* action : window->findChildren<QAction*>())
                if (action->text() == QStringLiteral("Library"))
                    libraryItem = action;
            ASSERT_TRUE(libraryItem);
            libraryItem->trigger();
            EXPECT_TRUE(tarnwell::runEventsUntil([&] { return library->isVisible(); }, std::chrono::seconds(10)));
            EXPECT_FALSE(QApplication::activeModalWidget());
            answers.stop();

            running.model().perform(qm::VMAction::forceStop, item);
            EXPECT_TRUE(tarnwell::runEventsUntil(
                [&] { return item->runner()->state() == qm::VMState::stopped; }, std::chrono::seconds(60)));
            if (auto* open = vmWindows->window(item->id())) {
                open->forceClose = true;
                open->close();
            }
        }
        StatusMenuController::trayAvailable = nullptr;
    }

}
}
