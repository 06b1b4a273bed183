#include "QuillmoorKit/Shell/QuitStopRules.h"

#include <gtest/gtest.h>

using namespace qm;
using namespace qm::QuitStopRules;

TEST(QuitStopRules, SettlingAndWaiting)
{
    for (auto state : { VMState::starting, VMState::pausing, VMState::resuming, VMState::restoring })
        EXPECT_TRUE(isSettling(state));
    for (auto state : { VMState::stopping, VMState::saving, VMState::running, VMState::paused, VMState::stopped })
        EXPECT_FALSE(isSettling(state));
    EXPECT_EQ(waitTime(true, VMState::running, Seconds { 90 }), Seconds { 90 });
    EXPECT_EQ(waitTime(false, VMState::stopping, Seconds { 90 }), Seconds { 90 });
    EXPECT_EQ(waitTime(false, VMState::saving, Seconds { 90 }), Seconds { 90 });
    EXPECT_EQ(waitTime(false, VMState::running, Seconds { 90 }), Seconds { 0 });
}

TEST(QuitStopRules, TheRunningAlert)
{
    struct Row {
        std::vector<RunningVM> running;
        QuitStopRules::Alert expected;
    } rows[] = {
        { { { "Lab", VMState::running, true, false } },
            { "\u201C\u2068Lab\u2069\u201D Is Running",
                "Suspend them to pick up where you left off, or shut them down.",
                { "Suspend All", "Shut Down All", "Cancel" } } },
        { { { "A", VMState::running, false, false }, { "B", VMState::paused, false, false },
              { "C", VMState::starting, false, false } },
            { "3 VMs Are Running", "They will be shut down.", { "Shut Down All", "Cancel" } } },
        { { { "A", VMState::running, true, false }, { "B", VMState::running, false, false } },
            { "2 VMs Are Running", "Some can't be suspended and will be shut down instead.",
                { "Suspend All", "Shut Down All", "Cancel" } } },
        // A VM that is still starting doesn't spoil "all".
        { { { "A", VMState::running, true, false }, { "B", VMState::starting, false, false } },
            { "2 VMs Are Running", "Suspend them to pick up where you left off, or shut them down.",
                { "Suspend All", "Shut Down All", "Cancel" } } },
        // A run without saving changes is named like any other but never suspended.
        { { { "Lab (copy)", VMState::running, true, true } },
            { "\u201C\u2068Lab (copy)\u2069\u201D Is Running", "It will be shut down.",
                { "Shut Down All", "Cancel" } } },
        { { { "A", VMState::running, true, false }, { "Scratch", VMState::running, true, true } },
            { "2 VMs Are Running", "Some can't be suspended and will be shut down instead.",
                { "Suspend All", "Shut Down All", "Cancel" } } },
    };
    for (auto& row : rows)
        EXPECT_EQ(runningAlert(row.running), row.expected) << row.expected.message;
    EXPECT_FALSE(suspendsOnQuit({ "x", VMState::running, true, true }));
}

TEST(QuitStopRules, TheDidntShutDownAlert)
{
    EXPECT_EQ(didntShutDownAlert({ "Lab" }).message, "\u201C\u2068Lab\u2069\u201D Didn't Shut Down");
    auto alert = didntShutDownAlert({ "A", "B" });
    EXPECT_EQ(alert.message, "2 VMs Didn't Shut Down");
    EXPECT_EQ(alert.buttons, (std::vector<std::string> { "Force Stop and Quit", "Don't Quit" }));
}
