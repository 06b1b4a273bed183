/*
 * Checks the closing rules in three parts: the step for a set of facts, the prompt with its
 * buttons and choices, and the bookkeeping of a window that waits for its VM to stop. The
 * bookkeeping cases replay short runs of state changes on a fresh object each, since every call
 * depends on what the earlier ones left behind.
 */
#include "QuillmoorKit/VMWindow/WindowClosing.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    using ClosingStep = WindowClosing::Step;
    using Stage = InstallerSession::Stage;
    using A = WindowCloseAction;

    TEST(WindowClosing, DecidesByStateRunKindBackgroundStageAndAction)
    {
        struct Case {
            WindowClosing::Facts facts;
            ClosingStep step;
        };
        // Facts are filled by position: state, disposable, runsInBackground, stage, action. The
        // third row sets both disposable and background, which pins that the discard question
        // comes first. With the installer still at work, suspend turns into a question while shut
        // down goes ahead; once the stage is installedWithInstaller, suspend goes ahead as well.
        const Case cases[] = {
            { { VMState::stopped, true, false, Stage::none, A::ask }, ClosingStep::close },
            { { VMState::error, false, false, Stage::installing, A::ask }, ClosingStep::close },
            { { VMState::running, true, true, Stage::none, A::keepRunning }, ClosingStep::confirmDiscard },
            { { VMState::running, false, true, Stage::installing, A::ask }, ClosingStep::close },
            { { VMState::running, false, false, Stage::none, A::keepRunning }, ClosingStep::close },
            { { VMState::paused, false, false, Stage::none, A::ask }, ClosingStep::prompt },
            { { VMState::running, false, false, Stage::notInstalledYet, A::ask }, ClosingStep::askInstaller },
            { { VMState::running, false, false, Stage::installing, A::suspend }, ClosingStep::askInstaller },
            { { VMState::running, false, false, Stage::installedWithInstaller, A::suspend },
                ClosingStep::suspendAndClose },
            { { VMState::running, false, false, Stage::installing, A::shutDown }, ClosingStep::shutDownAndClose },
            { { VMState::starting, false, false, Stage::none, A::shutDown }, ClosingStep::shutDownAndClose },
        };
        for (size_t n = 0; n < std::size(cases); ++n)
            EXPECT_EQ(WindowClosing::decide(cases[n].facts), cases[n].step) << n;
    }

    TEST(WindowClosing, PromptButtonsAndTheirChoices)
    {
        auto prompt = WindowClosing::closePrompt("Work", true);
        // U+2068 and U+2069 are the invisible isolation marks around the name, so a plain "Work"
        // between the quotes wouldn't match.
        EXPECT_EQ(prompt.message, "\u201C\u2068Work\u2069\u201D Is Running");
        EXPECT_EQ(prompt.informative, "Closing the window doesn't have to stop it.");
        EXPECT_EQ(prompt.buttons, (std::vector<std::string> { "Suspend", "Shut Down", "Keep Running", "Cancel" }));
        EXPECT_EQ(prompt.checkbox, "Remember my choice");
        EXPECT_EQ(WindowClosing::closePrompt("Work", false).buttons,
            (std::vector<std::string> { "Shut Down", "Keep Running", "Cancel" }));

        using C = WindowClosing::Choice;
        // The same button 0 means two things, depending on whether "Suspend" was shown, so the
        // caller must pass the same value it built the prompt with.
        EXPECT_EQ(WindowClosing::choice(0, true), C::suspend);
        EXPECT_EQ(WindowClosing::choice(0, false), C::shutDown);
        EXPECT_EQ(WindowClosing::choice(2, false), C::cancel);
        EXPECT_EQ(WindowClosing::choice(3, true), C::cancel);
        EXPECT_EQ(WindowClosing::remembered(C::shutDown), A::shutDown);
        EXPECT_EQ(WindowClosing::remembered(C::keepRunning), A::keepRunning);
        EXPECT_EQ(WindowClosing::remembered(C::cancel), std::nullopt);
    }

    TEST(CloseBookkeeping, ClosesOnceStoppedUnlessTheStopWentAstray)
    {
        // A shut down that ends in a stop closes the window once.
        CloseBookkeeping shutDown;
        // 2 is the count of dropped requests at the time of asking. Only a later difference from
        // it matters, not the number itself.
        shutDown.markShutDown(false, 2);
        shutDown.shutDownAsked(true, false);
        // Stopping isn't stopped yet, and the count is unchanged, so the wait simply goes on.
        EXPECT_FALSE(shutDown.settle(VMState::running, VMState::stopping, 2));
        EXPECT_TRUE(shutDown.settle(VMState::stopping, VMState::stopped, 2));
        EXPECT_FALSE(shutDown.closeWhenStopped);

        // The guest drops the request: the window stays for good.
        CloseBookkeeping dropped;
        dropped.markShutDown(false, 2);
        // The state stays the same; the count moving from 2 to 3 is all that ends the wait.
        EXPECT_FALSE(dropped.settle(VMState::running, VMState::running, 3));
        // Equal to a fresh object, so both the flag and the stored count have been cleared.
        EXPECT_EQ(dropped, CloseBookkeeping {});
        // The VM does stop later, but by then nobody is waiting, so the window must not close.
        EXPECT_FALSE(dropped.settle(VMState::running, VMState::stopped, 3));

        // A request not taken up ends the wait; a paused VM's one is taken up without the flag.
        CloseBookkeeping refused;
        refused.markShutDown(false, 0);
        refused.shutDownAsked(false, false);
        EXPECT_FALSE(refused.closeWhenStopped);
        CloseBookkeeping paused;
        paused.markShutDown(false, 0);
        // Not shutting down yet, but paused when asked: the second argument alone keeps the wait
        // alive.
        paused.shutDownAsked(false, true);
        EXPECT_TRUE(paused.closeWhenStopped);

        // A suspend that leaves the VM running again ends the wait; one that stops it closes.
        CloseBookkeeping failedSuspend;
        failedSuspend.markSuspend(false, true, true);
        // Saving followed by running is a failed suspend. The count plays no part, because
        // markSuspend() stores none.
        EXPECT_FALSE(failedSuspend.settle(VMState::saving, VMState::running, 0));
        EXPECT_FALSE(failedSuspend.closeWhenStopped);
        CloseBookkeeping suspend;
        suspend.markSuspend(false, true, true);
        // Entering saving must not end the wait; only leaving it for a state other than stopped
        // does.
        EXPECT_FALSE(suspend.settle(VMState::running, VMState::saving, 0));
        EXPECT_TRUE(suspend.settle(VMState::saving, VMState::stopped, 0));

        // Busy, unreadable or short of space: asked all the same, but the window isn't marked.
        for (auto [busy, config, space] :
            { std::tuple { true, true, true }, { false, false, true }, { false, true, false } }) {
            // Each tuple spoils exactly one condition: busy, then a configuration that wasn't
            // read, then too little space. One of them alone has to be enough to leave the window
            // unmarked.
            CloseBookkeeping none;
            none.markSuspend(busy, config, space);
            EXPECT_FALSE(none.closeWhenStopped);
        }
    }

}
}
