#include "Platform/Host/Host.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Shell/AppDelegate.h"
#include "Quillmoor/Shell/AppSession.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "Quillmoor/Shell/StatusMenuController.h"
#include "Quillmoor/VMSettings/VMSettingsWindow.h"
#include "QuillmoorKit/Bundles/LibraryVolumeInfo.h"
#include "QuillmoorKit/EngineDriver/RealQEMUTestEngine.h"
#include "QuillmoorKit/FrameworkEngine/RealFrameworkTestSupport.h"
#include "QuillmoorKit/Runtime/VMRunner.h"
#include "QuillmoorKit/Shell/QuitStopRules.h"
#include "QuillmoorKit/VMSettings/VMSettingsModel.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <xcb/xcb.h>

namespace quillmoor {
namespace {

    using Clock = std::chrono::steady_clock;

    // A home of the test's own with a firmware VM on the QEMU test engine; `skipped` says why not.
    struct QEMUFirmwareHome {
        qm::TemporaryFolder folder;
        std::optional<qm::RealQEMUTestEngine> engine;
        std::string skipped;

        QEMUFirmwareHome()
        {
            if (auto missing = qm::RealQEMUTestEngine::missingPeer()) {
                skipped = *missing;
                return;
            }
            if (!SessionTesting::usePrivateHome(folder.path() / "home")) {
                skipped = "the preferences were opened outside this test's home";
                return;
            }
            registerEngines();
            engine.emplace(folder.path());
            engine->install(qm::MainQueue::shared());
            SessionTesting::createQEMUFirmwareVM(SessionTesting::libraryFolder(), engine->root);
        }
    };

    // A home of the test's own with a firmware VM on the framework engine; `skipped` says why not.
    struct FrameworkFirmwareHome {
        qm::TemporaryFolder folder;
        std::string skipped;

        FrameworkFirmwareHome()
        {
            if (!qm::haveFirmwareEmulator())
                skipped = "qemu-system-x86 or OVMF is not installed";
            else if (qm::Host::architecture() != "x86_64")
                skipped = "the firmware VM here is an x86-64 one";
            else if (!SessionTesting::usePrivateHome(folder.path() / "home"))
                skipped = "the preferences were opened outside this test's home";
            if (!skipped.empty())
                return;
            SessionTesting::createFirmwareVM(SessionTesting::libraryFolder());
            registerEngines();
        }
    };

    // The application as main() builds it, with its one VM started and running.
    struct RunningVMSession {
        AppDelegate delegate;
        AppSession session { delegate, true };
        qm::AppModel& model = session.model();
        std::shared_ptr<qm::VMItem> item;

        ::testing::AssertionResult start()
        {
            model.services.engineNeededProblem = [](const qm::VMConfig&) { return std::optional<qm::VMProblem>(); };
            delegate.launch();
            session.showLibrary();
            if (!tarnwell::runEventsUntil(
                    [&] { return model.ready.isDone() && model.itemList().size() == 1; }, std::chrono::seconds(30)))
                return ::testing::AssertionFailure() << "the library didn't list the one VM";
            item = model.itemList().front();
            return SessionTesting::startsAndRuns(model, item, std::chrono::seconds(90));
        }
    };

    // Quits the session with "Shut Down All" while its one VM, a guest that ignores the power
    // button, runs: the stop waits the whole bound for it, its window saying it is shutting down
    // all the while, and then says so, offering Force Stop; "Don't Quit" leaves the application and
    // the VM running, and saying so.
    void quitWithAGuestThatIgnoresThePowerButton()
    {
        RunningVMSession app;
        ASSERT_TRUE(app.start());
        auto& delegate = app.delegate;
        auto& model = app.model;
        auto item = app.item;
        ASSERT_TRUE(SessionTesting::shownWindow(model, item));

        const QString running = QString::fromUtf8("\u201C\u2068Firmware\u2069\u201D Is Running");
        const QString didnt = QString::fromUtf8("\u201C\u2068Firmware\u2069\u201D Didn't Shut Down");
        SessionTesting::AlertAnswers answers(std::map<QString, QString> {
            { running, QStringLiteral("Shut Down All") }, { didnt, QStringLiteral("Don't Quit") } });
        auto asked = Clock::now();
        delegate.requestQuit();
        ASSERT_TRUE(delegate.isQuitPending());
        auto limit = std::chrono::duration_cast<std::chrono::seconds>(qm::QuitStopRules::shutdownLimit);
        // Past the guest's usual minute and before the bound, while the quit still waits.
        std::optional<bool> shuttingDownLate;
        QObject sampling;
        QTimer::singleShot(limit - std::chrono::seconds(10), &sampling, [&] {
            if (!answers.seen.contains(didnt))
                shuttingDownLate = item->runner()->isShuttingDown();
        });
        EXPECT_TRUE(
            tarnwell::runEventsUntil([&] { return answers.seen.contains(didnt); }, limit + std::chrono::seconds(60)))
            << answers.seen.join(QStringLiteral(" | ")).toStdString();
        ASSERT_TRUE(answers.seen.contains(didnt));
        EXPECT_GE(answers.times.back() - asked, limit);
        EXPECT_EQ(shuttingDownLate, std::optional(true)) << "the window said the VM was running while the quit waited";
        tarnwell::runEventsUntil([&] { return !delegate.isQuitPending(); }, std::chrono::seconds(5));
        EXPECT_FALSE(delegate.isQuitPending());
        // The guest never acted on the request: the VM runs on, and its window says so.
        tarnwell::runEventsUntil([&] { return !item->runner()->isShuttingDown(); }, std::chrono::seconds(10));
        EXPECT_EQ(item->runner()->state(), qm::VMState::running) << qm::toString(item->runner()->state());
        EXPECT_FALSE(item->runner()->isShuttingDown());

        item->runner()->forceStop([](std::exception_ptr) {});
        tarnwell::runEventsUntil(
            [&] { return item->runner()->state() == qm::VMState::stopped; }, std::chrono::seconds(30));
    }

    // A guest with firmware and no system to boot ignores the power button under TCG: on the QEMU
    // engine, and on the framework engine.
    TEST(RealQEMUQuit, AGuestThatIgnoresThePowerButtonIsOfferedForceStopAfterTheBound)
    {
        QEMUFirmwareHome home;
        if (!home.engine)
            GTEST_SKIP() << home.skipped;
        quitWithAGuestThatIgnoresThePowerButton();
    }

    TEST(RealQEMUQuit, AFrameworkGuestThatIgnoresThePowerButtonIsOfferedForceStopAfterTheBound)
    {
        FrameworkFirmwareHome home;
        if (!home.skipped.empty())
            GTEST_SKIP() << home.skipped;
        quitWithAGuestThatIgnoresThePowerButton();
    }

    // The question about a running VM, left open, closes once the VM has stopped (through the
    // model's Force Stop, as the tool's stop does) and the quit goes on as asked: the application
    // quits.
    TEST(RealQEMUQuit, TheQuestionAboutARunningVMClosesWhenTheVMStops)
    {
        QEMUFirmwareHome home;
        if (!home.engine)
            GTEST_SKIP() << home.skipped;

        RunningVMSession app;
        ASSERT_TRUE(app.start());
        auto& delegate = app.delegate;
        auto& model = app.model;
        auto item = app.item;

        const QString running = QString::fromUtf8("\u201C\u2068Firmware\u2069\u201D Is Running");
        QStringList shown;
        bool stopping = false;
        QTimer watch;
        watch.setInterval(20);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            for (auto* widget : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                    if (!box->property("watched").toBool())
                        shown << box->text();
                    box->setProperty("watched", true);
                    if (box->text() == running && !std::exchange(stopping, true))
                        model.forceStopTask(item).start();
                }
        });
        watch.start();
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        guard.start(std::chrono::seconds(120));
        QTimer::singleShot(0, [&] { delegate.requestQuit(); });
        EXPECT_EQ(delegate.exec(), 0) << "the question stayed up after the VM stopped";
        EXPECT_EQ(shown, QStringList { running });
        EXPECT_EQ(item->runner()->state(), qm::VMState::stopped) << qm::toString(item->runner()->state());
    }

    namespace fs = std::filesystem;

    // The processes whose command line names `folder`, those ended and not yet reaped aside: the
    // engines of the VMs kept there.
    std::vector<std::string> processesNaming(const fs::path& folder)
    {
        std::vector<std::string> found;
        std::error_code error;
        for (auto& entry : fs::directory_iterator("/proc", error)) {
            auto pid = entry.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::ifstream statFile(entry.path() / "stat");
            std::string stat((std::istreambuf_iterator<char>(statFile)), {});
            if (auto end = stat.rfind(')'); end == std::string::npos || stat.compare(end, 3, ") Z") == 0)
                continue;
            std::ifstream commandFile(entry.path() / "cmdline");
            std::string command((std::istreambuf_iterator<char>(commandFile)), {});
            std::replace(command.begin(), command.end(), '\0', ' ');
            if (command.find(folder.string()) != std::string::npos)
                found.push_back(pid + ": " + command);
        }
        return found;
    }

    const QString firmwareRunning = QString::fromUtf8("\u201C\u2068Firmware\u2069\u201D Is Running");
    const QString quitWithoutWaiting = QStringLiteral("Quit Without Waiting?");
    const QString settingsAsked = QString::fromUtf8("Save Changes to \u201C\u2068Firmware\u2069\u201D Settings?");

    // Whether the application's tray icon shows: under an X server, in the window the toolkit
    // gives it in the desktop's tray.
    bool trayIconShows(AppSession& session)
    {
        if (!session.statusMenu().isVisible())
            return false;
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            return true;
        for (auto* widget : QApplication::topLevelWidgets())
            if (widget->inherits("QSystemTrayIconSys") && widget->isVisible())
                return true;
        return false;
    }

    struct QuitNowCase {
        // "Big" is being cloned.
        bool cloning = false;
        // The desktop has a tray.
        bool tray = false;
        // The VM's window is open; else it runs in the background.
        bool vmWindow = true;
        // Its settings window has a note typed and not saved, which "Save" saves.
        bool unsavedSettings = false;
    };

    // "Big" beside the firmware VM, where its clone takes its time; why not, where a clone there
    // takes none.
    std::optional<std::string> addVMToClone()
    {
        auto library = SessionTesting::libraryFolder();
        if (qm::LibraryVolumeInfo::read(library).supportsCloning != false)
            return "the library's volume may share blocks between files: a clone there takes no time";
        SessionTesting::createVMWithFullDisk(library, "Big");
        return std::nullopt;
    }

    // A person quits while the firmware VM, a guest that ignores the power button, runs and, where
    // `cloning`, while "Big" is being cloned; answers the first question as a person who wants to
    // quit does, quits again and picks "Quit Now". No window asks anything more (but VM settings
    // with changes, whose "Save" goes on with the quit), and the application ends within the bound
    // "Quit Without Waiting?" names: its VM stopped with no engine left, and nothing of the copy
    // kept but the word that it was cut short. Where a tray icon shows, it shows until then.
    void quitNow(const fs::path& home, QuitNowCase how)
    {
        auto [cloning, tray, vmWindow, unsavedSettings] = how;
        // As main() has it.
        QApplication::setQuitOnLastWindowClosed(false);
        SessionTesting::RunningSession app;
        auto& model = app.model();
        model.services.engineNeededProblem = [](const qm::VMConfig&) { return std::optional<qm::VMProblem>(); };
        auto library = SessionTesting::libraryFolder();
        // The tray icon among the services, where the desktop has a tray.
        app.session->startServices();
        auto item = app.waitForItem(library / "Firmware.quillmoor");
        ASSERT_TRUE(item);
        tarnwell::runEventsUntil([&] { return trayIconShows(*app.session) == tray; }, std::chrono::seconds(15));
        ASSERT_EQ(trayIconShows(*app.session), tray)
            << "the status menu's icon: " << app.session->statusMenu().isVisible();
        QStringList unexpected;
        std::optional<std::chrono::steady_clock::time_point> quitNow;
        const QString first = cloning ? QStringLiteral("An Operation Is Still Running") : firmwareRunning;
        SessionTesting::AlertAnswers alerts([&](QMessageBox& box) -> std::optional<QString> {
            static const std::map<QString, QString> answers {
                { settingsAsked, QStringLiteral("Save") },
                { QStringLiteral("Cloning Makes a Full Copy"), QStringLiteral("Continue") },
                { QStringLiteral("An Operation Is Still Running"), QStringLiteral("Quit When Done") },
                { firmwareRunning, QStringLiteral("Shut Down All") },
                { quitWithoutWaiting, QStringLiteral("Quit Now") },
                // Said once at the launch after one that cut a clone short.
                { QStringLiteral("An Operation Didn't Finish"), QStringLiteral("OK") },
            };
            auto found = answers.find(box.text());
            if (found == answers.end()) {
                if (!unexpected.contains(box.text()))
                    unexpected << box.text();
                return std::nullopt;
            }
            if (box.text() == quitWithoutWaiting && !quitNow)
                quitNow = std::chrono::steady_clock::now();
            return found->second;
        });
        ASSERT_TRUE(SessionTesting::startsAndRuns(model, item, std::chrono::seconds(90)));
        if (vmWindow) {
            ASSERT_TRUE(SessionTesting::shownWindow(model, item));
        }
        const std::string typed = "Typed before Quit Now";
        if (unsavedSettings) {
            auto* settings = VMSettingsWindowManager::shared().show(item);
            ASSERT_TRUE(settings);
            settings->model()->editDraft([&](qm::VMConfig& draft) { draft.notes = typed; });
            ASSERT_TRUE(settings->model()->hasChanges());
        }
        std::shared_ptr<qm::VMItem> big;
        if (cloning) {
            big = app.waitForItem(library / "Big.quillmoor");
            ASSERT_TRUE(big);
            ASSERT_TRUE(SessionTesting::startClone(app, big, library));
        }
        alerts.seen.clear();
        alerts.details.clear();

        std::optional<bool> trayWentWhileRunning, trayWhenTheVMStopped;
        // The last the application does before it goes is stop what runs.
        auto stopped = item->runner()->observe([&] {
            if (quitNow && !trayWhenTheVMStopped && item->runner()->state() == qm::VMState::stopped)
                trayWhenTheVMStopped = trayIconShows(*app.session);
        });
        int code = SessionTesting::quitTwice(app.delegate, std::chrono::seconds(120), [&] {
            if (quitNow && !trayWentWhileRunning && trayIconShows(*app.session) != tray)
                trayWentWhileRunning = true;
        });
        auto ended = std::chrono::steady_clock::now();
        EXPECT_EQ(code, 0) << "the application didn't quit: "
                           << (unexpected + alerts.seen).join(QStringLiteral(" | ")).toStdString();
        EXPECT_TRUE(unexpected.isEmpty()) << "asked again: " << unexpected.join(QStringLiteral(" | ")).toStdString();
        QStringList asked { first, quitWithoutWaiting };
        if (unsavedSettings)
            asked << settingsAsked;
        EXPECT_EQ(
            alerts.seen.join(QStringLiteral(" | ")).toStdString(), asked.join(QStringLiteral(" | ")).toStdString());
        if (unsavedSettings) {
            EXPECT_EQ(qm::VMBundle(item->bundle().url()).readConfig().notes, typed);
        }
        auto named = QString::fromUtf8("\u201C\u2068Firmware\u2069\u201D: Running");
        EXPECT_TRUE(alerts.details.join("\n").contains(named)) << alerts.details.join(" | ").toStdString();
        ASSERT_TRUE(quitNow);
        auto bound = std::chrono::duration_cast<std::chrono::seconds>(qm::QuitStopRules::sessionEndLimit);
        EXPECT_LE(ended - *quitNow, bound + std::chrono::seconds(15))
            << "\"Quit Now\" names " << bound.count() << " seconds";
        EXPECT_FALSE(trayWentWhileRunning) << "the tray icon went while the application ran";
        EXPECT_EQ(trayWhenTheVMStopped, std::optional(tray)) << "the tray icon went before the VM had stopped";

        // However it ended, the VM is stopped before the next round.
        if (qm::isActive(item->runner()->state())) {
            item->runner()->forceStop([](std::exception_ptr) {});
            tarnwell::runEventsUntil(
                [&] { return item->runner()->state() == qm::VMState::stopped; }, std::chrono::seconds(30));
        }
        EXPECT_EQ(code == 0 ? processesNaming(home) : std::vector<std::string> {}, std::vector<std::string> {})
            << "an engine outlived the application";
        if (cloning) {
            EXPECT_FALSE(model.activity().isBusy(big->id())) << "the quit left the copy running";
            EXPECT_EQ(SessionTesting::copiesOf("Big", library), std::vector<std::string> {})
                << "the canceled clone left something behind";
            EXPECT_TRUE(qm::Preferences::standard().value("quit.givenUp")) << "the clone cut short isn't kept";
        }
    }

    // Quit, "Shut Down All", and Quit again while the guest ignores the request: "Quit Now". No
    // tray shows here: the application is out of reach once its windows have gone.
    TEST(RealQEMUQuit, QuitNowAfterShutDownAllEndsTheApplicationWithItsVMWindowOpen)
    {
        QEMUFirmwareHome home;
        if (!home.engine)
            GTEST_SKIP() << home.skipped;
        quitNow(home.folder.path(), {});
    }

    // The same with a note typed in the VM's settings: "Quit Now" asks about it, and "Save" saves it
    // and goes on with the quit, within the same bound.
    TEST(RealQEMUQuit, QuitNowWithUnsavedVMSettingsSavesThemAndEndsTheApplication)
    {
        QEMUFirmwareHome home;
        if (!home.engine)
            GTEST_SKIP() << home.skipped;
        quitNow(home.folder.path(), { .unsavedSettings = true });
    }

    // Quit while a clone runs, "Quit When Done", and Quit again: "Quit Now", with no tray.
    TEST(RealQEMUQuit, QuitNowWhileACloneRunsEndsTheApplicationWithAVMWindowOpen)
    {
        QEMUFirmwareHome home;
        if (!home.engine)
            GTEST_SKIP() << home.skipped;
        if (auto skipped = addVMToClone())
            GTEST_SKIP() << *skipped;
        quitNow(home.folder.path(), { .cloning = true });
    }

    // The visible alerts of the application.
    int openAlerts()
    {
        int open = 0;
        for (auto* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                ++open;
        return open;
    }

    // Quit while "Big" is being cloned and the firmware VM runs: "Quit When Done", then Quit again,
    // leaving "Quit Without Waiting?" open. When the clone ends, that question closes and the quit
    // moves on to the VM, asking about it alone; once the VM has stopped (as the tool's stop does
    // it), the application quits.
    TEST(RealQEMUQuit, ASecondQuitsQuestionGivesWayToTheVMsOnceTheOperationEnds)
    {
        QEMUFirmwareHome home;
        if (!home.engine)
            GTEST_SKIP() << home.skipped;
        if (auto skipped = addVMToClone())
            GTEST_SKIP() << *skipped;
        auto library = SessionTesting::libraryFolder();
        QApplication::setQuitOnLastWindowClosed(false);
        SessionTesting::RunningSession app;
        auto& model = app.model();
        model.services.engineNeededProblem = [](const qm::VMConfig&) { return std::optional<qm::VMProblem>(); };
        auto item = app.waitForItem(library / "Firmware.quillmoor");
        auto big = app.waitForItem(library / "Big.quillmoor");
        ASSERT_TRUE(item && big);
        ASSERT_TRUE(SessionTesting::startsAndRuns(model, item, std::chrono::seconds(90)));

        const QString operation = QStringLiteral("An Operation Is Still Running");
        int mostOpen = 0;
        bool stopping = false;
        QStringList unexpected;
        SessionTesting::AlertAnswers alerts([&](QMessageBox& box) -> std::optional<QString> {
            mostOpen = std::max(mostOpen, openAlerts());
            if (box.text() == QStringLiteral("Cloning Makes a Full Copy"))
                return QStringLiteral("Continue");
            if (box.text() == operation)
                return QStringLiteral("Quit When Done");
            if (box.text() == firmwareRunning && !std::exchange(stopping, true))
                model.forceStopTask(item).start();
            else if (box.text() != quitWithoutWaiting && box.text() != firmwareRunning
                && !unexpected.contains(box.text()))
                unexpected << box.text();
            return std::nullopt;
        });
        ASSERT_TRUE(SessionTesting::startClone(app, big, library));
        alerts.seen.clear();
        std::optional<bool> againOpenAtTheEnd;
        auto ended = model.activity().observe([&] {
            if (!againOpenAtTheEnd && !model.activity().isBusy(big->id()))
                againOpenAtTheEnd = SessionTesting::AlertAnswers::isOpen(quitWithoutWaiting);
        });
        int code = SessionTesting::quitTwice(app.delegate, std::chrono::seconds(180));
        EXPECT_EQ(code, 0) << "the application didn't quit: " << alerts.seen.join(QStringLiteral(" | ")).toStdString();
        EXPECT_EQ(againOpenAtTheEnd, std::optional(true)) << "\"Quit Without Waiting?\" wasn't open as the clone ended";
        EXPECT_EQ(mostOpen, 1) << "two questions of the quit at once";
        EXPECT_EQ(alerts.seen.join(QStringLiteral(" | ")).toStdString(),
            QStringList({ operation, quitWithoutWaiting, firmwareRunning }).join(QStringLiteral(" | ")).toStdString());
        EXPECT_TRUE(unexpected.isEmpty()) << unexpected.join(QStringLiteral(" | ")).toStdString();
        EXPECT_EQ(SessionTesting::copiesOf("Big", library), std::vector<std::string> { "Big copy.quillmoor" });
        if (qm::isActive(item->runner()->state())) {
            item->runner()->forceStop([](std::exception_ptr) {});
            tarnwell::runEventsUntil(
                [&] { return item->runner()->state() == qm::VMState::stopped; }, std::chrono::seconds(30));
        }
        EXPECT_EQ(
            code == 0 ? processesNaming(home.folder.path()) : std::vector<std::string> {}, std::vector<std::string> {})
            << "an engine outlived the application";
    }

    // A tray of the test's own under its X server, as a panel holds one: it owns the screen's
    // system-tray selection, so the toolkit gives the application's icon a window of its own there.
    class StandInTray {
    public:
        StandInTray()
        {
            int number = 0;
            m_connection = xcb_connect(nullptr, &number);
            if (xcb_connection_has_error(m_connection))
                return;
            auto screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
            for (int i = 0; i < number; ++i)
                xcb_screen_next(&screens);
            m_window = xcb_generate_id(m_connection);
            xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screens.data->root, 0, 0, 1, 1, 0,
                XCB_WINDOW_CLASS_INPUT_OUTPUT, screens.data->root_visual, 0, nullptr);
            auto selection = intern("_NET_SYSTEM_TRAY_S" + std::to_string(number));
            xcb_set_selection_owner(m_connection, m_window, selection, XCB_CURRENT_TIME);
            auto* owner = xcb_get_selection_owner_reply(
                m_connection, xcb_get_selection_owner(m_connection, selection), nullptr);
            m_owns = owner && owner->owner == m_window;
            std::free(owner);
            // As a tray announces itself to the clients already running.
            xcb_client_message_event_t announce {};
            announce.response_type = XCB_CLIENT_MESSAGE;
            announce.format = 32;
            announce.window = screens.data->root;
            announce.type = intern("MANAGER");
            announce.data.data32[0] = XCB_CURRENT_TIME;
            announce.data.data32[1] = selection;
            announce.data.data32[2] = m_window;
            xcb_send_event(m_connection, 0, screens.data->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                reinterpret_cast<const char*>(&announce));
            xcb_flush(m_connection);
        }
        ~StandInTray()
        {
            if (m_window)
                xcb_destroy_window(m_connection, m_window);
            xcb_disconnect(m_connection);
        }
        StandInTray(const StandInTray&) = delete;
        StandInTray& operator=(const StandInTray&) = delete;
        bool owns() const { return m_owns; }

    private:
        xcb_atom_t intern(const std::string& name)
        {
            auto* reply = xcb_intern_atom_reply(
                m_connection, xcb_intern_atom(m_connection, 0, uint16_t(name.size()), name.c_str()), nullptr);
            xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
            std::free(reply);
            return atom;
        }

        xcb_connection_t* m_connection = nullptr;
        xcb_window_t m_window = 0;
        bool m_owns = false;
    };

    // Quit, "Shut Down All", and the emulator is killed outright while the quit waits for the guest,
    // which ignores the power button, to shut down: the application goes on quitting, and its next
    // launch says that the VM stopped with an error, as its window, gone with the application,
    // would have said it. Where `held`, VM settings with a note typed and not saved ask about it as
    // the quit goes on, and "Cancel" holds the quit: the application stays, its VM window saying
    // what became of the VM, and the next launch says nothing of it.
    void killTheEngineWhileTheQuitWaits(const fs::path& home, bool held = false)
    {
        std::string problem;
        {
            QApplication::setQuitOnLastWindowClosed(false);
            RunningVMSession app;
            ASSERT_TRUE(app.start());
            auto item = app.item;
            ASSERT_TRUE(SessionTesting::shownWindow(app.model, item));
            VMSettingsWindowController* settings = nullptr;
            if (held) {
                settings = VMSettingsWindowManager::shared().show(item);
                ASSERT_TRUE(settings);
                settings->model()->editDraft([&](qm::VMConfig& draft) { draft.notes = "Typed, not saved"; });
            }
            QStringList unexpected;
            SessionTesting::AlertAnswers answers([&](QMessageBox& box) -> std::optional<QString> {
                if (box.text() == firmwareRunning)
                    return QStringLiteral("Shut Down All");
                // Killed while the request was still on its way, the request's own failure shows
                // first, and the quit waits for its answer.
                if (box.text() == QStringLiteral("Couldn't Shut Down"))
                    return QStringLiteral("OK");
                if (held && box.text() == settingsAsked)
                    return QStringLiteral("Cancel");
                if (!unexpected.contains(box.text()))
                    unexpected << box.text();
                return std::nullopt;
            });
            std::vector<std::string> killed;
            QTimer kill;
            kill.setInterval(50);
            QObject::connect(&kill, &QTimer::timeout, [&] {
                // Held, and staying: the settings keep their changes, and no quit waits.
                if (held && answers.seen.contains(settingsAsked) && !SessionTesting::AlertAnswers::isOpen(settingsAsked)
                    && !app.delegate.isQuitPending() && settings->isVisible())
                    QCoreApplication::exit(5);
                if (!killed.empty() || !app.delegate.isQuitPending() || !item->runner()->isShuttingDown())
                    return;
                for (auto& process : processesNaming(home))
                    if (auto program = process.substr(process.find(": ") + 2);
                        program.substr(0, program.find(' ')).find("qemu-system") != std::string::npos) {
                        ::kill(pid_t(std::stoi(process)), SIGKILL);
                        killed.push_back(process);
                    }
            });
            kill.start();
            QTimer::singleShot(0, [&] { app.delegate.requestQuit(); });
            EXPECT_EQ(SessionTesting::runMainLoop(app.delegate, std::chrono::seconds(120)), held ? 5 : 0)
                << (unexpected + answers.seen).join(QStringLiteral(" | ")).toStdString();
            ASSERT_EQ(killed.size(), 1u) << "no emulator to kill while the quit waited";
            EXPECT_TRUE(unexpected.isEmpty()) << unexpected.join(QStringLiteral(" | ")).toStdString();
            ASSERT_FALSE(qm::isActive(item->runner()->state()));
            ASSERT_TRUE(item->runner()->problem()) << "the run ended as if the guest had shut down";
            problem = item->runner()->problem()->title();
            if (held) {
                EXPECT_FALSE(qm::Preferences::standard().value("quit.givenUp")) << "kept though the quit was held";
                VMSettingsWindowManager::shared().closeWithoutAsking(item->id());
            }
        }
        EXPECT_EQ(problem, "The VM Stopped Unexpectedly");
        SessionTesting::AlertAnswers alerts(QStringLiteral("OK"));
        SessionTesting::RunningSession next;
        if (!held) {
            EXPECT_TRUE(tarnwell::runEventsUntil(
                [&] { return alerts.seen.contains(QString::fromStdString(problem)); }, std::chrono::seconds(30)))
                << alerts.seen.join(QStringLiteral(" | ")).toStdString();
        }
        tarnwell::runEventsUntil(
            [&] { return next.model().runningTasks() == 0 && !qm::MainQueue::shared().hasReadyWork(); },
            std::chrono::seconds(30));
        EXPECT_EQ(alerts.seen.count(QString::fromStdString(problem)), held ? 0 : 1)
            << alerts.details.join(QStringLiteral(" | ")).toStdString();
        if (!held) {
            EXPECT_TRUE(alerts.details.join("\n").contains(QString::fromUtf8(
                "\u201C\u2068Firmware\u2069\u201D stopped with an error while Quillmoor was quitting")))
                << alerts.details.join(QStringLiteral(" | ")).toStdString();
        }
    }

    TEST(RealQEMUQuit, AVMWhoseEngineIsKilledWhileTheQuitWaitsIsSaidAtTheNextLaunch)
    {
        QEMUFirmwareHome home;
        if (!home.engine)
            GTEST_SKIP() << home.skipped;
        killTheEngineWhileTheQuitWaits(home.folder.path());
    }

    TEST(RealQEMUQuit, AFrameworkVMWhoseEmulatorIsKilledWhileTheQuitWaitsIsSaidAtTheNextLaunch)
    {
        FrameworkFirmwareHome home;
        if (!home.skipped.empty())
            GTEST_SKIP() << home.skipped;
        killTheEngineWhileTheQuitWaits(home.folder.path());
    }

    TEST(RealQEMUQuit, AVMThatFailsWhileTheQuitWaitsIsNotSaidAtTheNextLaunchWhenTheQuitIsHeld)
    {
        QEMUFirmwareHome home;
        if (!home.engine)
            GTEST_SKIP() << home.skipped;
        killTheEngineWhileTheQuitWaits(home.folder.path(), true);
    }

#if defined(QUILLMOOR_TOOL_PATH)
    // Quit, "Shut Down All", while the firmware VM, a guest that ignores the power button, runs;
    // while the quit waits for it, the real tool starts "Debian 13", and so does the library's
    // menu. Both are refused, saying why, and the VM stays stopped; once the firmware VM has stopped
    // (as the tool's stop does it) the application quits, never calling "Debian 13" one that didn't
    // shut down.
    TEST(RealQEMUQuit, NoVMStartsWhileTheQuitStopsTheVMs)
    {
        QEMUFirmwareHome home;
        if (!home.engine)
            GTEST_SKIP() << home.skipped;
        // The tool shares this home, and has no desktop to open Quillmoor in.
        SessionTesting::startProgramsIn(home.folder.path() / "home");
        auto library = SessionTesting::libraryFolder();
        SessionTesting::createQEMUFirmwareVM(library, home.engine->root, qm::QEMUAudioMode::off, "Debian 13");
        QApplication::setQuitOnLastWindowClosed(false);
        SessionTesting::useGrabAppearance();
        SessionTesting::RunningSession app(true);
        auto& model = app.model();
        model.services.engineNeededProblem = [](const qm::VMConfig&) { return std::optional<qm::VMProblem>(); };
        auto item = app.waitForItem(library / "Firmware.quillmoor");
        auto other = app.waitForItem(library / "Debian 13.quillmoor");
        ASSERT_TRUE(item && other);
        ASSERT_TRUE(SessionTesting::startsAndRuns(model, item, std::chrono::seconds(90)));
        std::vector<qm::VMState> otherStates;
        auto watched = other->runner()->observe([&] {
            if (other->runner()->state() != qm::VMState::stopped)
                otherStates.push_back(other->runner()->state());
        });

        const QString quitting = QStringLiteral("Quillmoor Is Quitting");
        QStringList unexpected;
        SessionTesting::AlertAnswers alerts([&](QMessageBox& box) -> std::optional<QString> {
            if (box.text() == firmwareRunning)
                return QStringLiteral("Shut Down All");
            if (box.text() == quitting)
                return QStringLiteral("OK");
            if (!unexpected.contains(box.text()))
                unexpected << box.text();
            return std::nullopt;
        });
        // The refusal, kept as the last picture under this name.
        alerts.grabAs = QStringLiteral("QuitRefusesAStart");
        std::optional<std::future<qm::ProgramOutput>> tool;
        std::optional<qm::ProgramOutput> told;
        bool fromMenu = false, stopping = false;
        QTimer steps;
        steps.setInterval(20);
        QObject::connect(&steps, &QTimer::timeout, [&] {
            if (!app.delegate.isQuitPending() || !item->runner()->isShuttingDown())
                return;
            if (!tool)
                tool = std::async(std::launch::async, [] {
                    return qm::runProgramWithInput({ QUILLMOOR_TOOL_PATH, "start", "Debian 13" });
                });
            if (!told) {
                if (tool->wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                    return;
                told = tool->get();
            }
            if (!fromMenu) {
                auto* window = app.delegate.libraryWindow();
                fromMenu = window && SessionTesting::triggerContextAction(*window, other, QStringLiteral("Start"));
                return;
            }
            if (alerts.seen.contains(quitting) && !SessionTesting::AlertAnswers::isOpen(quitting)
                && !std::exchange(stopping, true))
                model.forceStopTask(item).start();
        });
        steps.start();
        QTimer::singleShot(0, [&] { app.delegate.requestQuit(); });
        EXPECT_EQ(SessionTesting::runMainLoop(app.delegate, std::chrono::seconds(180)), 0)
            << (unexpected + alerts.seen).join(QStringLiteral(" | ")).toStdString();
        ASSERT_TRUE(told) << "the tool's start never came";
        EXPECT_NE(told->status, 0) << told->output;
        EXPECT_EQ(told->output,
            "quillmoor: Quillmoor is stopping its VMs to quit, so \u201CDebian 13\u201D can't start now.\n");
        EXPECT_TRUE(fromMenu) << "no Start in the menu";
        EXPECT_EQ(alerts.seen, (QStringList { firmwareRunning, quitting }));
        EXPECT_TRUE(alerts.details.join("\n").contains(QString::fromUtf8("\u201CDebian 13\u201D can't start now")))
            << alerts.details.join(QStringLiteral(" | ")).toStdString();
        EXPECT_TRUE(unexpected.isEmpty()) << unexpected.join(QStringLiteral(" | ")).toStdString();
        EXPECT_EQ(otherStates, std::vector<qm::VMState> {}) << "“Debian 13” started during the quit";
        EXPECT_FALSE(other->runner()->problem()) << "the refusal stayed on its card";
        for (auto& vm : { item, other })
            if (qm::isActive(vm->runner()->state())) {
                vm->runner()->forceStop([](std::exception_ptr) {});
                tarnwell::runEventsUntil(
                    [&] { return vm->runner()->state() == qm::VMState::stopped; }, std::chrono::seconds(30));
            }
    }
#endif

    // The same quit under a real X server with a tray, with the VM running in the background and
    // with its window open: the toolkit's own quit would close the tray icon's window with the
    // others, and the application would stop its VM out of reach.
    TEST(X11Windows, QuitNowKeepsTheTrayIconUntilTheApplicationHasGone)
    {
        tarnwell::testApplication();
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X11 session (the Xvfb run of these tests)";
        StandInTray tray;
        ASSERT_TRUE(tray.owns());
        QEMUFirmwareHome home;
        if (!home.engine)
            GTEST_SKIP() << home.skipped;
        for (bool vmWindow : { false, true }) {
            SCOPED_TRACE(vmWindow ? "its window open" : "in the background");
            quitNow(home.folder.path(), { .tray = true, .vmWindow = vmWindow });
        }
    }

}
}
