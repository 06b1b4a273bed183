/*
 * Checks the timing rules and three of the alert builders against literal values. The alert tests
 * mostly run tables of rows, each pairing an input list with the whole Alert expected from it, so
 * a changed word, button or button order fails the row. Expected names carry U+2068 and U+2069
 * inside the curly quotation marks, because the builders isolate each name they quote. No test
 * depends on another or on stored state.
 */
#include "QuillmoorKit/Shell/QuitStopRules.h"

#include <gtest/gtest.h>

using namespace qm;
using namespace qm::QuitStopRules;

TEST(QuitStopRules, SettlingAndWaiting)
{
    for (auto state : { VMState::starting, VMState::pausing, VMState::resuming, VMState::restoring })
        EXPECT_TRUE(isSettling(state));
    // Stopping and saving must stay out of the settling set, since the checks below expect them to
    // get the full wait instead.
    for (auto state : { VMState::stopping, VMState::saving, VMState::running, VMState::paused, VMState::stopped })
        EXPECT_FALSE(isSettling(state));
    // Here only the sent flag can earn the limit, as running by itself gives nothing. The next two
    // checks turn that round: no request, but a state that already leads to a stop.
    EXPECT_EQ(waitTime(true, VMState::running, Seconds { 90 }), Seconds { 90 });
    EXPECT_EQ(waitTime(false, VMState::stopping, Seconds { 90 }), Seconds { 90 });
    EXPECT_EQ(waitTime(false, VMState::saving, Seconds { 90 }), Seconds { 90 });
    // Neither condition holds, so the 90 passed in must be ignored.
    EXPECT_EQ(waitTime(false, VMState::running, Seconds { 90 }), Seconds { 0 });
}

TEST(QuitStopRules, TheRunningAlert)
{
    // The rows vary three things: the number of VMs, which picks a name or a count for the
    // headline; whether any can be suspended, which adds the first button; and whether a running
    // or paused one can't, which switches the text.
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
    // The defaulted comparison covers the message, the informative text and the buttons in order.
    // The headline is printed on failure, but several rows share "2 VMs Are Running", so look at
    // the compared values too.
    for (auto& row : rows)
        EXPECT_EQ(runningAlert(row.running), row.expected) << row.expected.message;
    // The VM is running and suspendable, so only the disposable flag can make this false.
    EXPECT_FALSE(suspendsOnQuit({ "x", VMState::running, true, true }));
}

TEST(QuitStopRules, TheDidntShutDownAlert)
{
    // A single name takes its headline from ShutDownLapse::title, which must quote and isolate the
    // name just as the other alerts do.
    EXPECT_EQ(didntShutDownAlert({ "Lab" }).message, "\u201C\u2068Lab\u2069\u201D Didn't Shut Down");
    // Two names switch to the counted headline, which leaves the names out.
    auto alert = didntShutDownAlert({ "A", "B" });
    EXPECT_EQ(alert.message, "2 VMs Didn't Shut Down");
    EXPECT_EQ(alert.buttons, (std::vector<std::string> { "Force Stop and Quit", "Don't Quit" }));
}

TEST(QuitStopRules, TheOperationsAlert)
{
    // The rows cover one and two operations, each with all or none cancelable. An operation with
    // an empty name must show its title alone, without quotation marks or a colon in front.
    struct Row {
        std::vector<BusyOperation> operations;
        QuitStopRules::Alert expected;
    } rows[] = {
        { { { "Lab", "Moving\u2026", true } },
            { "An Operation Is Still Running",
                "\u201C\u2068Lab\u2069\u201D: Moving\u2026\n\nQuit once it's done, or cancel it and quit: what it "
                "hasn't finished isn't kept.",
                { "Quit When Done", "Cancel and Quit", "Don't Quit" } } },
        // The import names its archive in its title.
        { { { "", "Importing \u201CTravel\u201D\u2026", true }, { "Lab", "Exporting\u2026", true } },
            { "2 Operations Are Still Running",
                "Importing \u201CTravel\u201D\u2026\n\u201C\u2068Lab\u2069\u201D: Exporting\u2026\n\nQuit once "
                "they're done, or cancel them and quit: what they haven't finished isn't kept.",
                { "Quit When Done", "Cancel and Quit", "Don't Quit" } } },
        { { { "Lab", "Creating VM\u2026", false } },
            { "An Operation Is Still Running",
                "\u201C\u2068Lab\u2069\u201D: Creating VM\u2026\n\nIt can't be canceled: Quillmoor can quit once "
                "it's done.",
                { "Quit When Done", "Don't Quit" } } },
        { { { "A", "Taking Snapshot\u2026", false }, { "B", "Preparing\u2026", false } },
            { "2 Operations Are Still Running",
                "\u201C\u2068A\u2069\u201D: Taking Snapshot\u2026\n\u201C\u2068B\u2069\u201D: "
                "Preparing\u2026\n\nThey can't be canceled: Quillmoor can quit once they're done.",
                { "Quit When Done", "Don't Quit" } } },
    };
    // Prints the informative text rather than the headline, because the headlines repeat between
    // rows while the operation lines tell them apart.
    for (auto& row : rows)
        EXPECT_EQ(operationsAlert(row.operations), row.expected) << row.expected.informative;
}
