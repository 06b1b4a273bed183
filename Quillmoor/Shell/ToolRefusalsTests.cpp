#include "Platform/Process/ChildProcess.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Library/DeletionNoticeView.h"
#include "Quillmoor/Library/LibraryWindow.h"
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

    // The real application with "Box" (24 GB) in its library and its control socket open, in a
    // home of the test's own that the tool shares, with no display.
    struct ToolSession {
        qm::TemporaryFolder folder;
        std::string skipped;
        std::unique_ptr<AppDelegate> delegate;
        std::unique_ptr<AppSession> session;

        ToolSession()
        {
            auto home = folder.path() / "home";
            SessionTesting::startProgramsIn(home);
            if (!SessionTesting::usePrivateHome(home)) {
                skipped = "the preferences were opened outside this test's home";
                return;
            }
            qm::VMSpec spec { "Box", qm::GuestOS::linux, qm::CPUArch::x86_64, 1, 1024, 24 };
            qm::VMBundle::create(qm::VMConfig(qm::UUID::random(), spec, qm::DisplaySettings { 1024, 768, 100 }),
                SessionTesting::libraryFolder() / "Box.quillmoor");
            delegate = std::make_unique<AppDelegate>();
            session = std::make_unique<AppSession>(*delegate, true);
            delegate->launch();
            startControl(*delegate);
            EXPECT_TRUE(SessionTesting::showsLibraryOf(*session, 1));
        }
        ~ToolSession()
        {
            if (delegate)
                Q_EMIT delegate->willTerminate();
        }
        qm::AppModel& model() { return session->model(); }

        // The application answers on this thread's events while the tool waits.
        qm::ProgramOutput tool(std::vector<std::string> arguments)
        {
            arguments.insert(arguments.begin(), QUILLMOOR_TOOL_PATH);
            auto asked = std::async(std::launch::async, [arguments] { return qm::runProgramWithInput(arguments); });
            EXPECT_TRUE(tarnwell::runEventsUntil([&] { return asked.wait_for(0s) == std::future_status::ready; }, 60s));
            return asked.get();
        }
    };

    // What the real tool says, against the real application, where it can't do what it was asked:
    // a smaller disk names the least size that is accepted, whatever size was asked for; while a
    // VM is being cloned, every command that would work on it names the clone as what is busy;
    // and its help doesn't promise an instant copy on a disk that can't share blocks.
    TEST(ToolRefusals, SayWhatIsAcceptedAndWhatIsBusy)
    {
        ToolSession app;
        if (!app.skipped.empty())
            GTEST_SKIP() << app.skipped;
        ASSERT_EQ(app.model().itemList().size(), 1u);
        auto& model = app.model();
        auto item = model.itemList().front();
        auto tool = [&](std::vector<std::string> arguments) { return app.tool(std::move(arguments)); };
        auto& folder = app.folder;

        // Below Linux's least (16 GB) and above it alike: the disk is 24 GB and can only grow. A size
        // that rounds to the one it has is no less a smaller one.
        for (const char* size : { "10G", "20G", "23.5G", "23999M", "23.9994G" }) {
            SCOPED_TRACE(size);
            auto refused = tool({ "set", "Box", "--disk", size });
            EXPECT_EQ(refused.status, 1);
            EXPECT_EQ(refused.output, "quillmoor: The disk size: disks can only grow. It is 24 GB now.\n");
        }
        EXPECT_EQ(item->config()->spec.diskGB, 24);
        // What rounds to its size from above, or is it, changes nothing and says so.
        for (const char* size : { "24G", "24.4G", "23.9999G" }) {
            SCOPED_TRACE(size);
            auto same = tool({ "set", "Box", "--disk", size });
            EXPECT_EQ(same.status, 0);
            EXPECT_EQ(same.output, "“Box” already has these settings.\n");
        }

        auto exports = folder.path() / "Exports";
        fs::create_directories(exports);
        auto snapshot = tool({ "snapshot", "create", "Box", "Base" });
        ASSERT_EQ(snapshot.status, 0) << snapshot.output;
        // A clone of it under way, as the model registers one.
        ASSERT_TRUE(model.activity().begin(item->id(), "Cloning…", false));
        const std::pair<std::vector<std::string>, std::string> busy[] = {
            { { "start", "Box" }, "quillmoor: Wait for “Box” to finish cloning, then try again.\n" },
            { { "export", "Box", exports.string() }, "quillmoor: “Box” can't be exported now (busy cloning).\n" },
            { { "clone", "Box" }, "quillmoor: “Box” can't be cloned right now: busy cloning.\n" },
            { { "delete", "Box", "--permanently" }, "quillmoor: Wait for “Box” to finish cloning, then try again.\n" },
            { { "delete", "Box", "--to-trash" }, "quillmoor: Wait for “Box” to finish cloning, then try again.\n" },
            { { "snapshot", "create", "Box" }, "quillmoor: Can't take a snapshot of “Box”: busy cloning.\n" },
            { { "snapshot", "restore", "Box", "Base" },
                "quillmoor: Can't restore “Box” now: busy cloning. Try again in a moment.\n" },
            { { "snapshot", "delete", "Box", "Base" }, "quillmoor: “Box” is busy cloning. Try again in a moment.\n" },
            { { "set", "Box", "--cpus", "2" }, "quillmoor: “Box” is busy cloning. Try again in a moment.\n" },
        };
        for (const auto& [arguments, expected] : busy) {
            SCOPED_TRACE(arguments.front() + " " + arguments[1]);
            auto refused = tool(arguments);
            EXPECT_EQ(refused.status, 1);
            EXPECT_EQ(refused.output, expected);
        }
        model.activity().end(item->id());
        EXPECT_TRUE(fs::is_empty(exports));
        EXPECT_EQ(model.itemList().size(), 1u);
        EXPECT_TRUE(fs::exists(item->bundle().url()));
        EXPECT_EQ(item->runner()->state(), qm::VMState::stopped);

        auto help = tool({ "help" });
        EXPECT_EQ(help.status, 0);
        EXPECT_NE(help.output.find("Make a copy (instant where the disk can share blocks)\n"), std::string::npos)
            << help.output;
        EXPECT_EQ(help.output.find("instant copy"), std::string::npos) << help.output;
    }

    // A VM deleted through the tool leaves the shelf before its notice shows in the library
    // window: the notice names it, as the tool's own answer does.
    TEST(ToolNotices, ADeletionThroughTheToolIsNoticedByName)
    {
        ToolSession app;
        if (!app.skipped.empty())
            GTEST_SKIP() << app.skipped;
        auto* library = app.delegate->libraryWindow();
        ASSERT_TRUE(library && library->deletionNotice());
        auto* notice = library->deletionNotice();
        auto deleted = app.tool({ "delete", "Box", "--permanently" });
        EXPECT_EQ(deleted.status, 0) << deleted.output;
        EXPECT_TRUE(deleted.output.starts_with("Deleted “Box” — freed ")) << deleted.output;
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return notice->isVisible(); }, 10s));
        EXPECT_TRUE(notice->text().startsWith(QString::fromUtf8("Deleted \u201C\u2068Box\u2069\u201D \u2014 freed ")))
            << notice->text().toStdString();
        EXPECT_EQ(app.model().itemList().size(), 0u);
    }

}
}

#endif
