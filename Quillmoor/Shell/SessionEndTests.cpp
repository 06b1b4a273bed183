#include "Platform/Core/AppFolders.h"
#include "Platform/Core/Preferences.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Prompts/QtPrompter.h"
#include "Quillmoor/Shell/AppDelegate.h"
#include "Quillmoor/Shell/AppSession.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "QuillmoorKit/Downloads/AppPreferences.h"
#include "QuillmoorKit/EngineDriver/RealQEMUTestEngine.h"
#include "QuillmoorKit/NewVM/WelcomeController.h"
#include "QuillmoorKit/Runtime/VMRunner.h"
#include "QuillmoorKit/Shell/QuitStopRules.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QApplication>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

namespace quillmoor {
namespace {

    namespace fs = std::filesystem;
    using Clock = std::chrono::steady_clock;

    // Processes below this one whose program is QEMU.
    std::vector<pid_t> engineProcesses()
    {
        std::map<pid_t, pid_t> parents;
        std::vector<pid_t> qemu;
        for (auto& entry : fs::directory_iterator("/proc")) {
            auto name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (!std::getline(stat, line))
                continue;
            auto open = line.find('('), close = line.rfind(')');
            if (open == std::string::npos || close == std::string::npos || close + 4 >= line.size())
                continue;
            char state = line[close + 2];
            pid_t pid = std::stoi(name);
            parents[pid] = pid_t(std::stol(line.substr(close + 4)));
            if (state != 'Z' && line.substr(open + 1, close - open - 1).starts_with("qemu-system"))
                qemu.push_back(pid);
        }
        std::vector<pid_t> ours;
        for (auto pid : qemu) {
            for (auto at = pid; at > 1 && parents.count(at); at = parents[at]) {
                if (parents[at] == ::getpid()) {
                    ours.push_back(pid);
                    break;
                }
            }
        }
        return ours;
    }

    // Waits on a background pool, then reads the model.
    qm::Task<> readsTheModelAfter(qm::AppModel& model, std::chrono::milliseconds wait, int& reads)
    {
        co_await qm::background(qm::TaskPriority::utility, [wait] { std::this_thread::sleep_for(wait); });
        reads += 1 + int(model.itemList().size());
    }

    // Waits until the test calls `finish`, then reads the model.
    qm::Task<> readsTheModelWhenFinished(
        qm::AppModel& model, std::function<void(std::exception_ptr)>& finish, int& reads)
    {
        co_await qm::completion([&finish](auto done) { finish = done; });
        reads += 1 + int(model.itemList().size());
    }

    TEST(SessionEnd, AModelTaskStillWaitingEndsBeforeTheSessionGoes)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        registerEngines();
        AppDelegate delegate;
        int reads = 0;
        {
            AppSession session(delegate, true);
            ASSERT_TRUE(
                tarnwell::runEventsUntil([&] { return session.model().ready.isDone(); }, std::chrono::seconds(30)));
            session.model().spawn(readsTheModelAfter(session.model(), std::chrono::milliseconds(300), reads));
        }
        EXPECT_EQ(reads, 1);
        // Nothing of it is left to run later.
        tarnwell::runEventsUntil([] { return false; }, std::chrono::milliseconds(600));
        EXPECT_EQ(reads, 1);
    }

    // Quitting with a VM's window still open: the window is taken down while the model it asks is
    // still there.
    TEST(SessionEnd, AVMWindowStillOpenGoesBeforeTheModel)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        SessionTesting::createFirmwareVM(SessionTesting::libraryFolder());
        registerEngines();
        AppDelegate delegate;
        std::weak_ptr<qm::AppModel> model;
        {
            AppSession session(delegate, true);
            ASSERT_TRUE(tarnwell::runEventsUntil(
                [&] { return session.model().ready.isDone() && session.model().itemList().size() == 1; },
                std::chrono::seconds(30)));
            auto item = session.model().itemList().front();
            ASSERT_NE(SessionTesting::shownWindow(session.model(), item), nullptr);
            tarnwell::runEventsUntil([] { return false; }, std::chrono::milliseconds(100));
            model = qm::AppModel::shared();
        }
        EXPECT_TRUE(model.expired());
    }

    TEST(SessionEnd, AModelTaskThatNeverEndsHoldsTheSessionEndOnlyForItsBound)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        registerEngines();
        AppDelegate delegate;
        int reads = 0;
        std::function<void(std::exception_ptr)> finish;
        std::weak_ptr<qm::AppModel> model;
        Clock::time_point ending;
        {
            AppSession session(delegate, true);
            ASSERT_TRUE(
                tarnwell::runEventsUntil([&] { return session.model().ready.isDone(); }, std::chrono::seconds(30)));
            session.model().spawn(readsTheModelWhenFinished(session.model(), finish, reads));
            ASSERT_TRUE(tarnwell::runEventsUntil([&] { return bool(finish); }, std::chrono::seconds(5)));
            model = qm::AppModel::shared();
            ending = Clock::now();
        }
        EXPECT_LT(Clock::now() - ending, std::chrono::seconds(8));
        EXPECT_EQ(reads, 0);
        // Answered after the session went, it still finds its model, which then goes with it.
        finish(nullptr);
        tarnwell::runEventsUntil([&] { return reads > 0 && model.expired(); }, std::chrono::seconds(5));
        EXPECT_EQ(reads, 1);
        EXPECT_TRUE(model.expired());
    }

    TEST(SessionEnd, ASIGTERMWhileAStartUpAlertShowsEndsTheApplication)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        registerEngines();
        AppDelegate delegate;
        AppSession session(delegate, true);
        delegate.watchTerminationSignals();
        delegate.launch();

        // Before the main loop runs, as an alert about a link opened at start-up would.
        QTimer::singleShot(300, [] { ::raise(SIGTERM); });
        QTimer unblock;
        unblock.setSingleShot(true);
        QObject::connect(&unblock, &QTimer::timeout, [] {
            if (auto* modal = QApplication::activeModalWidget())
                modal->hide();
        });
        unblock.start(15000);
        auto started = Clock::now();
        qm::Alert alert;
        alert.messageText = "Couldn\u2019t Open the Link";
        alert.buttons.push_back({ "OK" });
        session.prompter().runModal(alert);
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(10)) << "the alert waited for an answer";
        EXPECT_TRUE(delegate.isEndingSession());
        EXPECT_EQ(SessionTesting::runMainLoop(delegate, std::chrono::seconds(20)), 0);
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
    }

    // A VM that runs firmware only under TCG ignores the power button, so it outlives the bound and
    // is force-stopped; the quit alert never shows.
    TEST(RealQEMUSessionEnd, SIGTERMStopsARunningVMWithinTheBoundAndLeavesNoEngineProcess)
    {
        if (auto missing = qm::RealQEMUTestEngine::missingPeer())
            GTEST_SKIP() << *missing;
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        auto library = SessionTesting::libraryFolder();
        registerEngines();
        qm::RealQEMUTestEngine engine(folder.path());
        engine.install(qm::MainQueue::shared());
        SessionTesting::createQEMUFirmwareVM(library, engine.root);

        AppDelegate delegate;
        AppSession session(delegate, true);
        auto& model = session.model();
        model.services.engineNeededProblem = [](const qm::VMConfig&) { return std::optional<qm::VMProblem>(); };
        delegate.watchTerminationSignals();
        delegate.launch();
        session.showLibrary();
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] { return model.ready.isDone() && model.itemList().size() == 1; }, std::chrono::seconds(30)));
        auto item = model.itemList().front();
        ASSERT_TRUE(SessionTesting::startsAndRuns(model, item, std::chrono::seconds(90)));
        ASSERT_FALSE(engineProcesses().empty());

        QTimer::singleShot(100, [] { ::raise(SIGTERM); });
        auto started = Clock::now();
        auto bound = std::chrono::duration_cast<std::chrono::seconds>(qm::QuitStopRules::sessionEndLimit)
            + std::chrono::seconds(15);
        EXPECT_EQ(SessionTesting::runMainLoop(delegate, bound + std::chrono::seconds(30)), 0);
        EXPECT_LT(Clock::now() - started, bound);
        EXPECT_EQ(item->runner()->state(), qm::VMState::stopped);
        EXPECT_EQ(engineProcesses(), std::vector<pid_t> {});
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }

}
}
