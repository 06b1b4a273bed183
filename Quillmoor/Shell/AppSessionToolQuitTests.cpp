#include "Platform/Core/AppFolders.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Core/InstanceLock.h"
#include "Platform/Core/Preferences.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/Sockets/UnixSocket.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "Quillmoor/Shell/ControlStartup.h"
#include "Quillmoor/Shell/SingleInstance.h"
#include "QuillmoorKit/AppControl/ControlServer.h"
#include "QuillmoorKit/Bundles/LibraryVolumeInfo.h"
#include "QuillmoorKit/Control/ControlSocketPath.h"
#include "QuillmoorKit/Downloads/AppPreferences.h"
#include "QuillmoorKit/Engine/QEMUOrphanReaper.h"
#include "QuillmoorKit/NewVM/WelcomeController.h"

#include <QMessageBox>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>

#if defined(QUILLMOOR_APP_PATH) && defined(QUILLMOOR_TOOL_PATH)

namespace quillmoor {
namespace toolQuit {

    namespace fs = std::filesystem;
    using namespace std::chrono_literals;

    const QString toldOnce = QStringLiteral("An Operation Didn't Finish");
    const std::string quitBeforeCloned
        = "quillmoor: Quillmoor quit before “Big” was cloned, and nothing of the copy was kept.\n";

    // A home of the test's own with "Big" in its library, two gigabytes that a copy must walk, shared
    // with the programs the test starts (the real tool, the real application): they have a desktop
    // to open Quillmoor in, so a tool that sent its request again would be seen doing it.
    struct ToolCloneHome {
        qm::TemporaryFolder folder;
        fs::path home = folder.path() / "home";
        qm::FileDescriptor desktop = SessionTesting::startProgramsWithADesktopIn(home);
        fs::path library;
        std::string skipped;

        // `readHere`: this process reads the home's preferences itself, for a session of its own;
        // otherwise it leaves them to the application it starts, and reads them only afterwards.
        explicit ToolCloneHome(bool readHere)
        {
            if (readHere) {
                if (!SessionTesting::usePrivateHome(home)) {
                    skipped = "the preferences were opened outside this test's home";
                    return;
                }
                library = SessionTesting::libraryFolder();
            } else {
                qm::FilePreferences own(qm::AppFolders::quillmoorConfiguration() / "Preferences.json");
                own.setValue(qm::WelcomeController::dismissedKey, true);
                own.flush();
                library = qm::AppPreferences::libraryPath(own);
                fs::create_directories(library);
            }
            if (qm::LibraryVolumeInfo::read(library).supportsCloning != false) {
                skipped = "the library's volume may share blocks between files: a clone there takes no time";
                return;
            }
            SessionTesting::createVMWithFullDisk(library, "Big");
        }
        ~ToolCloneHome()
        {
            // A copy the tool would have opened goes with the test.
            for (auto pid : SessionTesting::applicationsIn(home, QUILLMOOR_APP_PATH))
                ::kill(pid, SIGKILL);
        }

        std::vector<std::string> copies() const { return SessionTesting::copiesOf("Big", library); }
        bool copyUnderWay() const
        {
            auto found = copies();
            return found.size() == 1 && found[0].starts_with(".Big copy.quillmoor.new-");
        }
    };

    // The real tool's clone of "Big", its output kept in the home's folder.
    struct ToolClone {
        fs::path log;
        std::shared_ptr<qm::ChildProcess> process;

        explicit ToolClone(const ToolCloneHome& home)
            : log(home.folder.path() / "tool.log")
            , process(SessionTesting::startLogged({ QUILLMOOR_TOOL_PATH, "clone", "Big" }, log))
        {
        }
        ~ToolClone()
        {
            if (process->isRunning())
                process->kill();
        }
        // Waits for its end, without running this thread's events; none when it goes on.
        std::optional<int32_t> ended(std::chrono::seconds limit) const
        {
            if (!SessionTesting::waitUntil([&] { return !process->isRunning(); }, limit))
                return std::nullopt;
            return process->waitForExit();
        }
        std::string output() const { return qm::FileIO::read(log); }
    };

    // The real application started as a person starts it, answering the real tool, and the tool's
    // clone of "Big" under way there; `ready` fails, with the reason, where it never got that far.
    struct ApplicationCloning {
        fs::path log;
        std::shared_ptr<qm::ChildProcess> app;
        std::optional<ToolClone> tool;
        ::testing::AssertionResult ready = ::testing::AssertionFailure();

        explicit ApplicationCloning(const ToolCloneHome& home)
            : log(home.folder.path() / "app.log")
            , app(SessionTesting::startLogged({ QUILLMOOR_APP_PATH }, log))
        {
            // Asked before it holds its lock, the tool would open a copy of its own.
            if (!SessionTesting::waitUntil([] { return qm::InstanceLock::isHeld(); }, 60s)
                || !SessionTesting::waitUntil(
                    [] {
                        return qm::runProgramWithInput({ QUILLMOOR_TOOL_PATH, "list" }).status == 0;
                    },
                    60s)) {
                ready = ::testing::AssertionFailure() << qm::FileIO::read(log);
                return;
            }
            tool.emplace(home);
            if (!SessionTesting::waitUntil([&] { return home.copyUnderWay(); }, 60s)) {
                ready = ::testing::AssertionFailure() << tool->output();
                return;
            }
            ready = ::testing::AssertionSuccess();
        }
    };

    // The launch after says once that the clone didn't finish, and leaves nothing of it.
    void expectToldOnceAtTheNextLaunch(const ToolCloneHome& home)
    {
        SessionTesting::AlertAnswers alerts(QStringLiteral("OK"));
        SessionTesting::RunningSession app;
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return alerts.seen.contains(toldOnce); }, 30s))
            << alerts.seen.join(QStringLiteral(" | ")).toStdString();
        tarnwell::runEventsUntil(
            [&] { return app.model().runningTasks() == 0 && !qm::MainQueue::shared().hasReadyWork(); }, 30s);
        EXPECT_EQ(alerts.seen.count(toldOnce), 1) << alerts.seen.join(QStringLiteral(" | ")).toStdString();
        EXPECT_TRUE(alerts.details.join("\n").contains(QString::fromUtf8("\u201C\u2068Big\u2069\u201D: Cloning")))
            << alerts.details.join(QStringLiteral(" | ")).toStdString();
        EXPECT_EQ(home.copies(), std::vector<std::string> {});
    }

    // The session as main() builds it, with its control socket and its instance lock, and the real
    // tool cloning "Big" against it: Quit, "Quit When Done", Quit again and "Quit Now". The copy
    // stops at once and nothing of it is kept; the tool hears that Quillmoor quit before the clone
    // was done, with a failure, and sends it nowhere again (no copy of the application is opened);
    // the next launch says it once.
    TEST(AppSessionToolQuit, QuitNowStopsTheToolsCloneAndTheToolSaysSoWithoutSendingItAgain)
    {
        ToolCloneHome home(true);
        if (!home.skipped.empty())
            GTEST_SKIP() << home.skipped;
        {
            QApplication::setQuitOnLastWindowClosed(false);
            SingleInstance instance(SingleInstance::defaultFolder());
            ASSERT_EQ(instance.claim({}), SingleInstance::Role::primary);
            registerEngines();
            SessionTesting::RunningSession app;
            app.session->startServices();
            startControl(app.delegate);
            auto big = app.waitForItem(home.library / "Big.quillmoor");
            ASSERT_TRUE(big);

            QStringList unexpected;
            std::optional<std::chrono::steady_clock::time_point> quitNow;
            SessionTesting::AlertAnswers alerts([&](QMessageBox& box) -> std::optional<QString> {
                if (box.text() == QStringLiteral("An Operation Is Still Running"))
                    return QStringLiteral("Quit When Done");
                if (box.text() == QStringLiteral("Quit Without Waiting?")) {
                    if (!quitNow)
                        quitNow = std::chrono::steady_clock::now();
                    return QStringLiteral("Quit Now");
                }
                if (!unexpected.contains(box.text()))
                    unexpected << box.text();
                return std::nullopt;
            });
            ToolClone tool(home);
            ASSERT_TRUE(tarnwell::runEventsUntil(
                [&] { return home.copyUnderWay() && app.model().activity().isBusy(big->id()); }, 60s))
                << tool.output();

            EXPECT_EQ(SessionTesting::quitTwice(app.delegate, 120s), 0);
            auto ended = std::chrono::steady_clock::now();
            EXPECT_TRUE(unexpected.isEmpty()) << unexpected.join(QStringLiteral(" | ")).toStdString();
            ASSERT_TRUE(quitNow);
            EXPECT_LT(ended - *quitNow, 15s) << "\"Quit Now\" waited for the copy";

            auto status = tool.ended(30s);
            ASSERT_TRUE(status) << "the tool had no answer: " << tool.output();
            EXPECT_EQ(*status, 1);
            EXPECT_EQ(tool.output(), quitBeforeCloned);
            EXPECT_FALSE(app.model().activity().isBusy(big->id()));
            // As main() ends, the session goes before the instance and its lock.
        }
        EXPECT_EQ(SessionTesting::applicationsIn(home.home, QUILLMOOR_APP_PATH), std::vector<pid_t> {})
            << "the tool opened Quillmoor to send the clone again";
        EXPECT_EQ(home.copies(), std::vector<std::string> {}) << "something of the copy was kept";
        expectToldOnceAtTheNextLaunch(home);
    }

    // The real application, started as a person starts it, ends its session (SIGTERM, as a logout
    // ends it) while the real tool's clone of "Big" runs: the copy is canceled and nothing of it is
    // kept, the tool hears that Quillmoor quit before the clone was done and opens no copy to send
    // it again, and the instance lock is free only once the application's process has gone.
    TEST(AppSessionToolQuit, TheSessionsEndStopsTheToolsCloneAndHoldsTheLockUntilTheProcessHasGone)
    {
        ToolCloneHome home(false);
        if (!home.skipped.empty())
            GTEST_SKIP() << home.skipped;
        ApplicationCloning cloning(home);
        ASSERT_TRUE(cloning.ready);
        auto& app = cloning.app;
        auto& log = cloning.log;
        auto& tool = *cloning.tool;

        app->terminate();
        auto deadline = std::chrono::steady_clock::now() + 90s;
        while (qm::InstanceLock::isHeld() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ASSERT_FALSE(qm::InstanceLock::isHeld()) << qm::FileIO::read(log);
        // By the time the last of its threads lets the lock go, the process has no program any more.
        EXPECT_FALSE(qm::SystemProcessProbe().executablePath(app->pid()))
            << "the lock was free while the application still ran";
        app->waitForExit();

        auto status = tool.ended(30s);
        ASSERT_TRUE(status) << "the tool had no answer: " << tool.output();
        EXPECT_EQ(*status, 1);
        EXPECT_EQ(tool.output(), quitBeforeCloned);
        EXPECT_EQ(SessionTesting::applicationsIn(home.home, QUILLMOOR_APP_PATH), std::vector<pid_t> {})
            << "the tool opened Quillmoor to send the clone again";
        EXPECT_EQ(home.copies(), std::vector<std::string> {}) << "something of the copy was kept";
        ASSERT_TRUE(SessionTesting::usePrivateHome(home.home));
        expectToldOnceAtTheNextLaunch(home);
    }

    // The real application killed while it works on the real tool's clone: the request was read,
    // so it may have been done; the tool says so with a status of its own and sends it nowhere again.
    TEST(AppSessionToolQuit, AKilledApplicationsCloneMayHaveBeenDoneAndIsNeverSentAgain)
    {
        ToolCloneHome home(false);
        if (!home.skipped.empty())
            GTEST_SKIP() << home.skipped;
        ApplicationCloning cloning(home);
        ASSERT_TRUE(cloning.ready);
        auto& app = cloning.app;
        auto& tool = *cloning.tool;

        app->kill();
        app->waitForExit();
        auto status = tool.ended(30s);
        ASSERT_TRUE(status) << "the tool had no answer: " << tool.output();
        EXPECT_EQ(*status, 76);
        EXPECT_EQ(tool.output(), "quillmoor: Quillmoor quit before it answered, so it may not have done that.\n");
        EXPECT_EQ(SessionTesting::applicationsIn(home.home, QUILLMOOR_APP_PATH), std::vector<pid_t> {})
            << "the tool opened Quillmoor to send the clone again";
    }

    // A tool connected to the application and sending nothing (one that hangs before its request)
    // holds up no quit: the application as main() runs it, with nothing else running, quits well
    // within the time replies get to go out, and that connection ends with it.
    TEST(AppSessionToolQuit, AnIdleToolConnectionDoesntHoldTheQuit)
    {
        qm::TemporaryFolder folder;
        auto home = folder.path() / "home";
        SessionTesting::startProgramsIn(home);
        if (!SessionTesting::usePrivateHome(home))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        QApplication::setQuitOnLastWindowClosed(false);
        SessionTesting::RunningSession app(true);
        ASSERT_EQ(SessionTesting::runTool({ "list" }).status, 0);
        auto idle = qm::UnixSocket::create();
        qm::UnixSocket::connect(idle.get(), qm::ControlSocketPath::resolve().string());

        auto asked = std::chrono::steady_clock::now();
        QTimer::singleShot(0, [&] { app.delegate.requestQuit(); });
        EXPECT_EQ(SessionTesting::runMainLoop(app.delegate, 60s), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - asked, qm::ControlServer::replyTime)
            << "the quit waited for a connection that sent nothing";
        qm::UnixSocket::setTimeouts(idle.get(), 10);
        EXPECT_EQ(qm::UnixSocket::readLine(idle.get(), 100), "");
    }

}
}

#endif
