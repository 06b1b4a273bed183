#include "Platform/Process/ChildProcess.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Shell/AppDelegate.h"
#include "Quillmoor/Shell/AppSession.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "Quillmoor/Shell/ControlStartup.h"
#include "QuillmoorKit/AppModel/DisposableRuns.h"
#include "QuillmoorKit/EngineDriver/RealQEMUTestEngine.h"
#include "QuillmoorKit/Runtime/VMRunner.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#if defined(QUILLMOOR_TOOL_PATH)

namespace quillmoor {
namespace throwawayRunTool {

    using namespace std::chrono_literals;

    // A VM that runs without saving changes, started and driven by the real tool against the real
    // application: while the VM itself is stopped, the tool's list says that its run goes on
    // without saving changes, a start is refused for that run, ip asks that run, and stop ends it.
    TEST(RealQEMUThrowawayRunTool, TheToolReachesARunWithoutSavingChanges)
    {
        if (auto missing = qm::RealQEMUTestEngine::missingPeer())
            GTEST_SKIP() << *missing;
        qm::TemporaryFolder folder;
        auto home = folder.path() / "home";
        // The tool shares this home and runtime folder, and no display.
        SessionTesting::startProgramsIn(home);
        if (!SessionTesting::usePrivateHome(home))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        registerEngines();
        qm::RealQEMUTestEngine engine(folder.path());
        engine.install(qm::MainQueue::shared());
        SessionTesting::createQEMUFirmwareVM(SessionTesting::libraryFolder(), engine.root);

        AppDelegate delegate;
        AppSession session(delegate, true);
        auto& model = session.model();
        model.services.engineNeededProblem = [](const qm::VMConfig&) { return std::optional<qm::VMProblem>(); };
        delegate.launch();
        startControl(delegate);
        ASSERT_TRUE(SessionTesting::showsLibraryOf(session, 1));
        auto item = model.itemList().front();
        auto runs = qm::DisposableRuns::shared();
        ASSERT_TRUE(runs);

        // The application answers on this thread's events while the tool waits.
        auto tool = [&](std::vector<std::string> arguments) {
            arguments.insert(arguments.begin(), QUILLMOOR_TOOL_PATH);
            auto asked = std::async(std::launch::async, [arguments] { return qm::runProgramWithInput(arguments); });
            EXPECT_TRUE(
                tarnwell::runEventsUntil([&] { return asked.wait_for(0s) == std::future_status::ready; }, 180s));
            return asked.get();
        };
        auto rowOf = [](const std::string& listing) {
            auto at = listing.find("\nFirmware ");
            return at == std::string::npos ? std::string()
                                           : listing.substr(at + 1, listing.find('\n', at + 1) - at - 1);
        };

        auto started = tool({ "start", "Firmware", "--disposable" });
        ASSERT_EQ(started.status, 0) << started.output;
        ASSERT_EQ(runs->items().size(), 1u);
        auto copy = runs->items().front();
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return copy->runner()->state() == qm::VMState::running; }, 90s))
            << qm::toString(copy->runner()->state());
        EXPECT_EQ(item->runner()->state(), qm::VMState::stopped);

        auto listed = tool({ "list" });
        EXPECT_EQ(listed.status, 0) << listed.output;
        EXPECT_NE(rowOf(listed.output).find(" running without saving changes "), std::string::npos) << listed.output;

        auto again = tool({ "start", "Firmware" });
        EXPECT_NE(again.status, 0);
        EXPECT_NE(
            again.output.find("“Firmware” is running without saving changes. Stop that run first."), std::string::npos)
            << again.output;

        // The firmware guest has no address of its own; what the tool gets is that run's, or that
        // it has none yet, never that the VM isn't running.
        auto address = tool({ "ip", "Firmware" });
        EXPECT_EQ(address.output.find("isn't running"), std::string::npos) << address.output;
        if (address.status != 0) {
            EXPECT_NE(address.output.find("has no IP address yet"), std::string::npos) << address.output;
        }

        auto stopped = tool({ "stop", "Firmware", "--force" });
        EXPECT_EQ(stopped.status, 0) << stopped.output;
        EXPECT_NE(stopped.output.find("Stopped “Firmware”."), std::string::npos) << stopped.output;
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return runs->items().empty(); }, 30s)) << "the run goes on";
        EXPECT_FALSE(qm::isActive(copy->runner()->state()));

        listed = tool({ "list" });
        EXPECT_NE(rowOf(listed.output).find(" stopped "), std::string::npos) << listed.output;
        EXPECT_EQ(listed.output.find("without saving changes"), std::string::npos) << listed.output;
        auto none = tool({ "stop", "Firmware" });
        EXPECT_EQ(none.status, 0);
        EXPECT_NE(none.output.find("“Firmware” isn't running."), std::string::npos) << none.output;
        tarnwell::runEventsUntil(
            [&] { return model.runningTasks() == 0 && !qm::MainQueue::shared().hasReadyWork(); }, 10s);
    }

}
}

#endif
