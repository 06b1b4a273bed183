#include "Platform/Process/ChildProcess.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Shell/AppDelegate.h"
#include "Quillmoor/Shell/AppSession.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "Quillmoor/Shell/ControlStartup.h"
#include "Quillmoor/VMWindow/RFBDisplayView.h"
#include "Quillmoor/VMWindow/VMWindowController.h"
#include "QuillmoorKit/Engine/QEMUOrphanReaper.h"
#include "QuillmoorKit/Engine/QEMURunRecord.h"
#include "QuillmoorKit/EngineDriver/RealQEMUTestEngine.h"
#include "QuillmoorKit/Runtime/VMRunner.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QToolButton>
#include <chrono>
#include <csignal>
#include <future>
#include <gtest/gtest.h>
#include <map>

#if defined(QUILLMOOR_TOOL_PATH)

namespace quillmoor {
namespace {

    using namespace std::chrono_literals;

    const QString didntShutDown = QString::fromUtf8("\u201C\u2068Firmware\u2069\u201D Didn't Shut Down");
    const QString didntRestart = QString::fromUtf8("\u201C\u2068Firmware\u2069\u201D Didn't Restart");

    // The question open with the text `text`, sheet or alert of its own; null when none is.
    QMessageBox* openQuestion(const QString& text)
    {
        for (auto* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible() && box->text() == text)
                return box;
        return nullptr;
    }

    auto lapseLimit()
    {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::duration<double>(qm::ShutDownRequest::defaultTimeout))
            + 60s;
    }

    // The application's session over a firmware VM on the real engine, running in its window. The
    // tool it runs shares this test's home and runtime folder, and no display: one that finds no
    // application answering has nowhere to open another.
    struct LapseSession {
        qm::TemporaryFolder folder;
        std::optional<qm::RealQEMUTestEngine> engine;
        std::unique_ptr<AppDelegate> delegate;
        std::unique_ptr<AppSession> session;
        std::shared_ptr<qm::VMItem> item;
        VMWindowController* window = nullptr;
        QToolButton* power = nullptr;

        // Empty when it is set up; else why the test can't go on.
        std::optional<std::string> setUp()
        {
            if (auto missing = qm::RealQEMUTestEngine::missingPeer())
                return *missing;
            auto home = folder.path() / "home";
            SessionTesting::startProgramsIn(home);
            if (!SessionTesting::usePrivateHome(home))
                return "the preferences were opened outside this test's home";
            registerEngines();
            engine.emplace(folder.path());
            engine->install(qm::MainQueue::shared());
            SessionTesting::createQEMUFirmwareVM(SessionTesting::libraryFolder(), engine->root);
            SessionTesting::useGrabAppearance();
            delegate = std::make_unique<AppDelegate>();
            session = std::make_unique<AppSession>(*delegate, true);
            model().services.engineNeededProblem = [](const qm::VMConfig&) { return std::optional<qm::VMProblem>(); };
            delegate->launch();
            startControl(*delegate);
            return std::nullopt;
        }
        qm::AppModel& model() { return session->model(); }
        ::testing::AssertionResult runsInItsWindow()
        {
            if (!SessionTesting::showsLibraryOf(*session, 1))
                return ::testing::AssertionFailure() << "the library doesn't show the VM";
            item = model().itemList().front();
            if (auto started = SessionTesting::startsAndRuns(model(), item, 90s); !started)
                return started;
            window = SessionTesting::shownWindow(model(), item);
            if (!window || !tarnwell::runEventsUntil([&] { return window->isVisible(); }, 10s))
                return ::testing::AssertionFailure() << "no window";
            power = window->findChild<QToolButton*>(QStringLiteral("shutDown"));
            if (!power || !power->isEnabled())
                return ::testing::AssertionFailure() << "no Shut Down button";
            return ::testing::AssertionSuccess();
        }
        // The emulator of the VM's run.
        std::optional<int32_t> emulator() const
        {
            qm::SystemProcessProbe probe;
            for (auto& record : qm::QEMURunRecord::loadAll(engine->runs))
                for (auto& child : record.children)
                    if (probe.isAlive(child.pid)
                        && qm::QEMUOrphanReaper::sameProgram(
                            probe.executablePath(child.pid).value_or(""), "/usr/bin/qemu-system-x86_64"))
                        return child.pid;
            return std::nullopt;
        }
        // The guest powers off by itself: its emulator ends, and with it the run.
        ::testing::AssertionResult powersOffByItself()
        {
            auto pid = emulator();
            if (!pid)
                return ::testing::AssertionFailure() << "no emulator recorded for the run";
            if (::kill(*pid, SIGTERM) != 0)
                return ::testing::AssertionFailure() << "the emulator " << *pid << " couldn't be signalled";
            if (!tarnwell::runEventsUntil([&] { return !qm::isActive(item->runner()->state()); }, 30s))
                return ::testing::AssertionFailure() << "still " << qm::toString(item->runner()->state());
            return ::testing::AssertionSuccess();
        }
        // The Didn't Shut Down question, once the request has lapsed; null when none came.
        QMessageBox* lapseQuestion()
        {
            QMessageBox* question = nullptr;
            tarnwell::runEventsUntil([&] { return (question = openQuestion(didntShutDown)) != nullptr; }, lapseLimit());
            return question;
        }
        ~LapseSession()
        {
            if (item && qm::isActive(item->runner()->state())) {
                model().perform(qm::VMAction::forceStop, item);
                tarnwell::runEventsUntil([&] { return !qm::isActive(item->runner()->state()); }, 30s);
            }
            if (session)
                tarnwell::runEventsUntil(
                    [&] { return model().runningTasks() == 0 && !qm::MainQueue::shared().hasReadyWork(); }, 10s);
        }
    };

    // A firmware guest with nothing to boot ignores the power button. Its window's Shut Down, with
    // `quillmoor stop` asked beside it, lapses: the window says so with Force Stop offered, and
    // the tool says the guest didn't respond, naming --force, and fails. Its Restart lapses too,
    // is said the same way, and Force Stop there stops it.
    TEST(RealQEMUShutDownLapse, AnIgnoredShutDownOrRestartIsSaidInTheWindowAndByTheTool)
    {
        LapseSession lapse;
        if (auto missing = lapse.setUp())
            GTEST_SKIP() << *missing;
        ASSERT_TRUE(lapse.runsInItsWindow());
        auto& item = lapse.item;
        auto* window = lapse.window;
        auto* power = lapse.power;

        SessionTesting::AlertAnswers answers(std::map<QString, QString> {
            { didntShutDown, QStringLiteral("Keep Running") }, { didntRestart, QStringLiteral("Force Stop") } });
        answers.grabAs = QStringLiteral("shut-down-lapse");
        auto lapseLimit = quillmoor::lapseLimit();

        power->click();
        EXPECT_TRUE(item->runner()->isShuttingDown());
        EXPECT_EQ(window->subtitle(), QStringLiteral("Shutting Down…"));
        // The tool's stop finds the window's request under way and waits on it.
        auto stopped = std::async(std::launch::async, [] {
            return qm::runProgramWithInput({ QUILLMOOR_TOOL_PATH, "stop", "Firmware" });
        });
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return answers.seen.contains(didntShutDown); }, lapseLimit))
            << answers.seen.join(QStringLiteral(" | ")).toStdString();
        ASSERT_EQ(answers.seen.count(didntShutDown), 1);
        EXPECT_EQ(answers.owners.value(0), static_cast<QWidget*>(window)) << "said on the window where it was asked";
        EXPECT_TRUE(answers.details.value(0).contains(QStringLiteral("Force Stop is like pulling the plug")));
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return stopped.wait_for(0s) == std::future_status::ready; }, 30s));
        auto tool = stopped.get();
        EXPECT_NE(tool.status, 0) << tool.output;
        EXPECT_NE(tool.output.find("didn't shut down: the guest didn't respond. Use --force to stop it anyway."),
            std::string::npos)
            << tool.output;
        EXPECT_EQ(item->runner()->state(), qm::VMState::running) << "Keep Running left it running";
        EXPECT_FALSE(item->runner()->isShuttingDown());

        // Restart, from the same button's menu.
        QAction* restart = nullptr;
        for (auto* action : power->menu()->actions())
            if (action->text() == QStringLiteral("Restart"))
                restart = action;
        ASSERT_TRUE(restart);
        ASSERT_TRUE(restart->isEnabled());
        restart->trigger();
        EXPECT_TRUE(item->runner()->hasPendingRestart());
        EXPECT_EQ(window->subtitle(), QStringLiteral("Restarting…")) << "the window says what it waits for";
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return answers.seen.contains(didntRestart); }, lapseLimit))
            << answers.seen.join(QStringLiteral(" | ")).toStdString();
        EXPECT_EQ(answers.owners.value(1), static_cast<QWidget*>(window));
        EXPECT_TRUE(tarnwell::runEventsUntil(
            [&] { return item->runner()->state() == qm::VMState::stopped; }, std::chrono::seconds(30)))
            << "Force Stop stops it: " << qm::toString(item->runner()->state());
        EXPECT_EQ(answers.seen.size(), 2) << answers.seen.join(QStringLiteral(" | ")).toStdString();
    }

    // The question stays open while the guest powers off by itself (its emulator ends), and the VM
    // is started again: the question closes with the run it was about, and nothing said on it
    // reaches the new run. A Force Stop still open on the old code pulls the plug on the new one.
    TEST(RealQEMUShutDownLapse, AForceStopOfAnEndedRunNeverReachesTheNextOne)
    {
        LapseSession lapse;
        if (auto missing = lapse.setUp())
            GTEST_SKIP() << *missing;
        ASSERT_TRUE(lapse.runsInItsWindow());
        auto& item = lapse.item;
        auto firstRun = item->runner()->runNumber();

        lapse.power->click();
        ASSERT_TRUE(item->runner()->isShuttingDown());
        QPointer<QMessageBox> question = lapse.lapseQuestion();
        ASSERT_TRUE(question);
        QPointer<QAbstractButton> forceStop;
        for (auto* button : question->buttons())
            if (button->text() == QStringLiteral("Force Stop"))
                forceStop = button;
        ASSERT_TRUE(forceStop);

        ASSERT_TRUE(lapse.powersOffByItself());
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return !question || !question->isVisible(); }, 10s))
            << "the question outlived its run";

        ASSERT_TRUE(SessionTesting::startsAndRuns(lapse.model(), item, 90s));
        EXPECT_NE(item->runner()->runNumber(), firstRun);
        if (question && question->isVisible() && forceStop)
            forceStop->click();
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] { return lapse.model().runningTasks() == 0 && !qm::MainQueue::shared().hasReadyWork(); }, 30s));
        EXPECT_EQ(item->runner()->state(), qm::VMState::running) << "the new run keeps running";
        EXPECT_FALSE(openQuestion(didntShutDown)) << "nothing asks about the new run";
    }

    // Closing the VM's window shuts the VM down, as the person chose; the guest ignores it, and the
    // window asks whether to force stop. The guest then powers off by itself (its emulator ends):
    // the question closes with its run and the window closes, as the person asked.
    TEST(RealQEMUShutDownLapse, TheWindowsOwnQuestionClosesWithItsRunAndTheWindowWithIt)
    {
        LapseSession lapse;
        if (auto missing = lapse.setUp())
            GTEST_SKIP() << *missing;
        ASSERT_TRUE(lapse.runsInItsWindow());
        auto& item = lapse.item;
        QPointer<VMWindowController> window = lapse.window;

        const QString isRunning = QString::fromUtf8("\u201C\u2068Firmware\u2069\u201D Is Running");
        {
            SessionTesting::AlertAnswers answers(
                std::map<QString, QString> { { isRunning, QStringLiteral("Shut Down") } });
            window->close();
            ASSERT_TRUE(tarnwell::runEventsUntil([&] { return answers.seen.contains(isRunning); }, 10s))
                << answers.seen.join(QStringLiteral(" | ")).toStdString();
        }
        ASSERT_TRUE(item->runner()->isShuttingDown());
        QPointer<QMessageBox> question = lapse.lapseQuestion();
        ASSERT_TRUE(question);
        EXPECT_EQ(question->parentWidget() ? question->parentWidget()->window() : nullptr,
            static_cast<QWidget*>(window.data()))
            << "asked on the window";
        ASSERT_TRUE(window && window->isVisible());

        ASSERT_TRUE(lapse.powersOffByItself());
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return !question || !question->isVisible(); }, 10s))
            << "the question outlived its run";
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return !window || !window->isVisible(); }, 10s))
            << "the window stayed open after its VM stopped";
        EXPECT_FALSE(openQuestion(didntShutDown));
    }

}
}

#endif
