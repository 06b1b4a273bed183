#include "Platform/Process/ChildProcess.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Shell/AppDelegate.h"
#include "Quillmoor/Shell/AppSession.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "Quillmoor/Shell/ControlStartup.h"
#include "Quillmoor/VMWindow/VMWindowController.h"
#include "QuillmoorKit/EngineDriver/RealQEMUTestEngine.h"
#include "QuillmoorKit/Runtime/VMRunner.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QAction>
#include <QMenu>
#include <QToolButton>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <map>

#if defined(QUILLMOOR_TOOL_PATH)

namespace quillmoor {
namespace {

    using namespace std::chrono_literals;

    // A firmware guest with nothing to boot ignores the power button. Its window's Shut Down, with
    // `quillmoor stop` asked beside it, lapses: the window says so with Force Stop offered, and
    // the tool says the guest didn't respond, naming --force, and fails. Its Restart lapses too,
    // is said the same way, and Force Stop there stops it.
    TEST(RealQEMUShutDownLapse, AnIgnoredShutDownOrRestartIsSaidInTheWindowAndByTheTool)
    {
        if (auto missing = qm::RealQEMUTestEngine::missingPeer())
            GTEST_SKIP() << *missing;
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        registerEngines();
        qm::RealQEMUTestEngine engine(folder.path());
        engine.install(qm::MainQueue::shared());
        SessionTesting::createQEMUFirmwareVM(SessionTesting::libraryFolder(), engine.root);
        SessionTesting::useGrabAppearance();

        AppDelegate delegate;
        AppSession session(delegate, true);
        auto& model = session.model();
        model.services.engineNeededProblem = [](const qm::VMConfig&) { return std::optional<qm::VMProblem>(); };
        delegate.launch();
        startControl(delegate);
        ASSERT_TRUE(SessionTesting::showsLibraryOf(session, 1));
        auto item = model.itemList().front();
        ASSERT_TRUE(SessionTesting::startsAndRuns(model, item, 90s));
        auto* window = SessionTesting::shownWindow(model, item);
        ASSERT_TRUE(window);
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return window->isVisible(); }, 10s));
        auto* power = window->findChild<QToolButton*>(QStringLiteral("shutDown"));
        ASSERT_TRUE(power && power->isEnabled());

        const QString didntShutDown = QString::fromUtf8("\u201C\u2068Firmware\u2069\u201D Didn't Shut Down");
        const QString didntRestart = QString::fromUtf8("\u201C\u2068Firmware\u2069\u201D Didn't Restart");
        SessionTesting::AlertAnswers answers(std::map<QString, QString> {
            { didntShutDown, QStringLiteral("Keep Running") }, { didntRestart, QStringLiteral("Force Stop") } });
        answers.grabAs = QStringLiteral("shut-down-lapse");
        auto lapseLimit = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::duration<double>(qm::ShutDownRequest::defaultTimeout))
            + 60s;

        power->click();
        EXPECT_TRUE(item->runner()->isShuttingDown());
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
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return answers.seen.contains(didntRestart); }, lapseLimit))
            << answers.seen.join(QStringLiteral(" | ")).toStdString();
        EXPECT_EQ(answers.owners.value(1), static_cast<QWidget*>(window));
        EXPECT_TRUE(tarnwell::runEventsUntil(
            [&] { return item->runner()->state() == qm::VMState::stopped; }, std::chrono::seconds(30)))
            << "Force Stop stops it: " << qm::toString(item->runner()->state());
        EXPECT_EQ(answers.seen.size(), 2) << answers.seen.join(QStringLiteral(" | ")).toStdString();
    }

}
}

#endif
