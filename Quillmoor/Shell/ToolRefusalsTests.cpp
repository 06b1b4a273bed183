#include "Platform/Process/ChildProcess.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Shell/AppDelegate.h"
#include "Quillmoor/Shell/AppSession.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "Quillmoor/Shell/ControlStartup.h"
#include "QuillmoorKit/Bundles/VMBundle.h"
#include "QuillmoorKit/Runtime/VMActivity.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#if defined(QUILLMOOR_TOOL_PATH)

namespace quillmoor {
namespace toolRefusals {

    namespace fs = std::filesystem;
    using namespace std::chrono_literals;

    // What the real tool says, against the real application, where it can't do what it was asked:
    // a smaller disk names the least size that is accepted, whatever size was asked for; while a
    // VM is being cloned, start and export name the clone as what is busy; and its help doesn't
    // promise an instant copy on a disk that can't share blocks.
    TEST(ToolRefusals, SayWhatIsAcceptedAndWhatIsBusy)
    {
        qm::TemporaryFolder folder;
        auto home = folder.path() / "home";
        // The tool shares this home and runtime folder, and no display.
        SessionTesting::startProgramsIn(home);
        if (!SessionTesting::usePrivateHome(home))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        qm::VMSpec spec { "Box", qm::GuestOS::linux, qm::CPUArch::x86_64, 1, 1024, 24 };
        qm::VMBundle::create(qm::VMConfig(qm::UUID::random(), spec, qm::DisplaySettings { 1024, 768, 100 }),
            SessionTesting::libraryFolder() / "Box.quillmoor");

        AppDelegate delegate;
        AppSession session(delegate, true);
        auto& model = session.model();
        delegate.launch();
        startControl(delegate);
        ASSERT_TRUE(SessionTesting::showsLibraryOf(session, 1));
        auto item = model.itemList().front();

        // The application answers on this thread's events while the tool waits.
        auto tool = [&](std::vector<std::string> arguments) {
            arguments.insert(arguments.begin(), QUILLMOOR_TOOL_PATH);
            auto asked = std::async(std::launch::async, [arguments] { return qm::runProgramWithInput(arguments); });
            EXPECT_TRUE(tarnwell::runEventsUntil([&] { return asked.wait_for(0s) == std::future_status::ready; }, 60s));
            return asked.get();
        };

        // Below Linux's least (16 GB) and above it alike: the disk is 24 GB and can only grow.
        for (const char* size : { "10G", "20G" }) {
            SCOPED_TRACE(size);
            auto refused = tool({ "set", "Box", "--disk", size });
            EXPECT_EQ(refused.status, 1);
            EXPECT_EQ(refused.output, "quillmoor: The disk size: Disks can only grow. It is 24 GB now.\n");
        }
        EXPECT_EQ(item->config()->spec.diskGB, 24);

        auto exports = folder.path() / "Exports";
        fs::create_directories(exports);
        // A clone of it under way, as the model registers one.
        ASSERT_TRUE(model.activity().begin(item->id(), "Cloning…", false));
        const std::pair<std::vector<std::string>, std::string> busy[] = {
            { { "start", "Box" }, "quillmoor: Wait for “Box” to finish cloning, then try again.\n" },
            { { "export", "Box", exports.string() }, "quillmoor: “Box” can't be exported now (busy cloning).\n" },
        };
        for (const auto& [arguments, expected] : busy) {
            SCOPED_TRACE(arguments.front());
            auto refused = tool(arguments);
            EXPECT_EQ(refused.status, 1);
            EXPECT_EQ(refused.output, expected);
        }
        model.activity().end(item->id());
        EXPECT_TRUE(fs::is_empty(exports));
        EXPECT_EQ(item->runner()->state(), qm::VMState::stopped);

        auto help = tool({ "help" });
        EXPECT_EQ(help.status, 0);
        EXPECT_NE(help.output.find("Make a copy (instant where the disk can share blocks)\n"), std::string::npos)
            << help.output;
        EXPECT_EQ(help.output.find("instant copy"), std::string::npos) << help.output;
        Q_EMIT delegate.willTerminate();
    }

}
}

#endif
