#include "QuillmoorKit/AppControl/AppControlFixture.h"

namespace qm::testing {
namespace {

    struct LinkFixture : AppControlFixture {
        bool active = false;
        int presented = 0;
        void SetUp() override
        {
            AppControlFixture::SetUp();
            addBundle(config(GuestOS::linux, "Web Box"));
            auto templ = config(GuestOS::linux, "Golden");
            templ.isTemplate = true;
            addBundle(templ);
            makeDispatcher();
            dispatcher->application.isActive = [this] { return active; };
            dispatcher->application.present = [this](bool) { ++presented; };
        }
        void open(const std::string& url)
        {
            dispatcher->openLink(url);
            auto& task = dispatcher->lastLinkTask();
            EXPECT_TRUE(runUntil([&] { return !task.isValid() || task.isDone(); }));
            settle();
        }
        // The application has been in front for a while.
        void useApplication()
        {
            active = true;
            dispatcher->applicationDidBecomeActive();
            time.advance(std::chrono::seconds(2));
        }
    };

    TEST_F(LinkFixture, RefusalsAndLookupFailuresAreShownAndDispatchNothing)
    {
        open("https://example.com/start?name=Web%20Box");
        open("quillmoor://delete?name=Web%20Box");
        open("quillmoor://start?name=Nobody");
        open("quillmoor://start?name=Golden");
        ASSERT_EQ(prompter.problems.size(), 4u);
        EXPECT_EQ(prompter.problems[0].problem.title(), "Can't Open This Link");
        EXPECT_EQ(prompter.problems[0].problem.message(), "This isn't a Quillmoor link.");
        EXPECT_EQ(prompter.problems[1].problem.message(),
            "Links can't delete VMs. Delete it in Quillmoor or with “quillmoor delete”.");
        EXPECT_EQ(prompter.problems[2].problem.title(), "Quillmoor Link");
        EXPECT_EQ(
            prompter.problems[2].problem.message(), "No VM is called “Nobody”. Run “quillmoor list” to see them.");
        EXPECT_EQ(prompter.problems[3].problem.title(), "Can't Open This Link");
        EXPECT_EQ(prompter.problems[3].problem.message(),
            "“\u2068Golden\u2069” is a template, and links can't use templates. Start it from Quillmoor.");
        EXPECT_TRUE(prompter.asked.empty());
        EXPECT_EQ(item("Golden")->runner()->state(), VMState::stopped);
    }

    TEST_F(LinkFixture, OpenNeverAsksAndAStartAsksFirst)
    {
        open("quillmoor://open?name=Golden");
        EXPECT_TRUE(prompter.asked.empty());
        EXPECT_EQ(windows.shown, std::vector { item("Golden")->id() });

        open("quillmoor://start?name=Web%20Box");
        EXPECT_EQ(prompter.askedTitles(), std::vector<std::string> { "Start “\u2068Web Box\u2069”?" });
        EXPECT_EQ(prompter.asked[0].alert.informativeText, "Requested by a link.");
        EXPECT_EQ(item("Web Box")->runner()->state(), VMState::stopped) << "cancelled: nothing dispatched";

        prompter.answer("Start “\u2068Web Box\u2069” in the Background?", 0);
        open("quillmoor://start?name=web%20box&headless=yes");
        EXPECT_EQ(item("Web Box")->runner()->state(), VMState::running);
        EXPECT_EQ(windows.shown.size(), 1u) << "a headless start brings no window forward";

        open("quillmoor://pause?name=Web%20Box");
        EXPECT_EQ(prompter.problems.size(), 0u);
        EXPECT_EQ(item("Web Box")->runner()->state(), VMState::running) << "the pause was cancelled";
    }

    // Stopping from a link always asks, also while the application is in use.
    TEST_F(LinkFixture, AStopLinkAsksEvenWhileTheApplicationIsInUse)
    {
        auto headless = ControlRequest::make(ControlCommand::start, "Web Box");
        headless.headless = true;
        send(headless);
        useApplication();
        open("quillmoor://stop?name=Web%20Box");
        EXPECT_EQ(prompter.askedTitles(), std::vector<std::string> { "Stop “\u2068Web Box\u2069”?" });
        EXPECT_EQ(item("Web Box")->runner()->state(), VMState::running);

        prompter.answer("Stop “\u2068Web Box\u2069”?", 0);
        open("quillmoor://shutdown?name=Web%20Box");
        EXPECT_EQ(item("Web Box")->runner()->state(), VMState::stopped);
        EXPECT_TRUE(prompter.problems.empty());
    }

    TEST_F(LinkFixture, AStartedVMComesToTheFrontAndFailuresAreShown)
    {
        prompter.answer("Start “\u2068Web Box\u2069”?", 0);
        open("quillmoor:start?id=" + item("Web Box")->id().text());
        EXPECT_EQ(item("Web Box")->runner()->state(), VMState::running);
        EXPECT_EQ(windows.shown.back(), item("Web Box")->id());
        EXPECT_GE(presented, 2);

        prompter.answer("Resume “\u2068Web Box\u2069”?", 0);
        open("quillmoor://resume?vm=Web%20Box");
        ASSERT_EQ(prompter.problems.size(), 0u) << "resuming a running VM is not an error";
        prompter.answer("Suspend “\u2068Web Box\u2069”?", 0);
        factory->cues.saveObstacle = "This VM can't be suspended.";
        open("quillmoor://suspend?name=Web%20Box");
        ASSERT_EQ(prompter.problems.size(), 1u);
        EXPECT_EQ(prompter.problems[0].problem.title(), "Quillmoor Link");
        EXPECT_EQ(prompter.problems[0].problem.message(), "This VM can't be suspended.");
    }

}
}
