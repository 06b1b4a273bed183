/*
 * Drives both menu actions with the fixture's dispatcher and model, then checks the runner, the
 * windows, the prompter and the copied texts. Each test adds a bundle named Box and makes the
 * dispatcher before looking the item up.
 */
#include "QuillmoorKit/AppControl/AppControlFixture.h"
#include "QuillmoorKit/AppControl/StatusMenuActions.h"

namespace qm::testing {
namespace {

    struct StatusMenuActionsTest : AppControlFixture {
        // Pumps the fixture's queue until the task ends, so the checks after it see the finished
        // result. A task that hasn't ended within 100 ms fails here.
        void run(Task<> task)
        {
            task.start(time.queue);
            EXPECT_TRUE(runUntil([&] { return task.isDone(); }, std::chrono::milliseconds(100)));
        }
    };

    TEST_F(StatusMenuActionsTest, StartInBackgroundOpensNoWindowAndReportsRefusals)
    {
        addBundle(config(GuestOS::linux, "Box"));
        makeDispatcher();
        auto vm = item("Box");
        run(StatusMenuActions::startInBackground(*dispatcher, *model, vm));
        EXPECT_EQ(vm->runner()->state(), VMState::running);
        EXPECT_TRUE(windows.shown.empty());
        EXPECT_TRUE(prompter.problems.empty());
        // Puts the VM back to stopped, so the last check can show that the refused start left it
        // alone.
        send(ControlCommand::stop, "Box");

        // Claiming the activity by hand makes the VM look busy cloning without a real copy.
        activity.begin(vm->id(), "Cloning…", true);
        run(StatusMenuActions::startInBackground(*dispatcher, *model, vm));
        activity.end(vm->id());
        ASSERT_EQ(prompter.problems.size(), 1u);
        // The title carries the isolate characters because the action builds it; the message comes
        // from the dispatcher with the plain name.
        EXPECT_EQ(prompter.problems[0].problem.title(), "Couldn't Start “\u2068Box\u2069”");
        EXPECT_EQ(prompter.problems[0].problem.message(), "Wait for “Box” to finish cloning, then try again.");
        EXPECT_EQ(prompter.problems[0].problem.recovery().kind, VMProblem::Recovery::Kind::none);
        EXPECT_EQ(prompter.problems[0].vm, vm->id());
        EXPECT_EQ(vm->runner()->state(), VMState::stopped);
    }

    TEST_F(StatusMenuActionsTest, CopyIPAddressCopiesOrSaysThereIsNoneYet)
    {
        addBundle(config(GuestOS::linux, "Box"));
        makeDispatcher();
        auto vm = item("Box");
        std::vector<std::string> copied;
        auto copy = [&](const std::string& text) { copied.push_back(text); };

        std::optional<std::string> known = "192.168.64.7";
        // Reads `known` by reference, so the loop below changes the answer without setting a new
        // handler.
        dispatcher->ipAddressHandler
            = [&](std::shared_ptr<VMItem>) -> Task<std::optional<std::string>> { co_return known; };
        run(StatusMenuActions::copyIPAddress(*dispatcher, *model, vm, copy));
        EXPECT_EQ(copied, std::vector<std::string> { "192.168.64.7" });

        // No value and an empty string must behave alike: two rounds add two problems, while
        // `copied` keeps its single entry.
        for (auto none : { std::optional<std::string>(), std::optional<std::string>("") }) {
            known = none;
            run(StatusMenuActions::copyIPAddress(*dispatcher, *model, vm, copy));
        }
        EXPECT_EQ(copied.size(), 1u);
        ASSERT_EQ(prompter.problems.size(), 2u);
        EXPECT_EQ(prompter.problems[1].problem.title(), "No IP Address Yet");
        EXPECT_EQ(prompter.problems[1].problem.message(),
            "“\u2068Box\u2069” doesn't have an address yet. Try again in a few seconds.");

        // With no handler the action returns at once, so the problem count stays at 2.
        dispatcher->ipAddressHandler = nullptr;
        run(StatusMenuActions::copyIPAddress(*dispatcher, *model, vm, copy));
        EXPECT_EQ(prompter.problems.size(), 2u);
    }

}
}
