/*
 * Pins down the control rules, the refusal error, the shut-down request and the reactions to a
 * driver. The rules are compared with a written-out matrix over every state, flag combination and
 * action, so a change to allows must be matched there. The request tests pass in their own times,
 * so nothing waits for a real clock.
 */
#include "QuillmoorKit/Rules/ShutDownRequest.h"
#include "QuillmoorKit/Rules/VMControlRules.h"

#include <gtest/gtest.h>
#include <map>

using namespace qm;
using namespace std::chrono_literals;

namespace {

// One cell of the allowed-actions matrix: always, never, or only under flag conditions.
enum class Cell { no, yes, notBusy, notShuttingNotBusy, canSaveNotBusy };

// Turns a cell into the expected answer for one set of flags, apart from the code in allows.
bool expectedCell(Cell cell, const VMControlRules& rules)
{
    switch (cell) {
    case Cell::no:
        return false;
    case Cell::yes:
        return true;
    case Cell::notBusy:
        return !rules.isBusy;
    case Cell::notShuttingNotBusy:
        return !rules.isShuttingDown && !rules.isBusy;
    case Cell::canSaveNotBusy:
        return rules.canSaveState && !rules.isBusy;
    }
    return false;
}

}

TEST(VMControlRules, AllowsFollowsTheMatrixForEveryFlagCombination)
{
    using C = Cell;
    // Columns: start, shutDown, forceStop, pause, resume, suspend, restart.
    const std::map<VMState, std::array<Cell, 7>> matrix = {
        { VMState::stopped, { C::notBusy, C::no, C::no, C::no, C::no, C::no, C::no } },
        { VMState::starting, { C::no, C::no, C::yes, C::no, C::no, C::no, C::no } },
        { VMState::running,
            { C::no, C::notShuttingNotBusy, C::yes, C::notBusy, C::no, C::canSaveNotBusy, C::notShuttingNotBusy } },
        { VMState::pausing, { C::no, C::no, C::no, C::no, C::no, C::no, C::no } },
        { VMState::paused, { C::no, C::no, C::yes, C::no, C::notBusy, C::canSaveNotBusy, C::no } },
        { VMState::resuming, { C::no, C::no, C::yes, C::no, C::no, C::no, C::no } },
        { VMState::stopping, { C::no, C::no, C::yes, C::no, C::no, C::no, C::no } },
        { VMState::saving, { C::no, C::no, C::no, C::no, C::no, C::no, C::no } },
        { VMState::restoring, { C::no, C::no, C::no, C::no, C::no, C::no, C::no } },
        { VMState::error, { C::notBusy, C::no, C::no, C::no, C::no, C::no, C::no } },
    };
    // Catches a state without a row; a row entered twice would also leave the map too small.
    ASSERT_EQ(matrix.size(), allVMStates.size());
    for (const auto& [state, cells] : matrix) {
        // The three bits stand for isShuttingDown, isBusy and canSaveState in that order. With
        // flags 5, a running VM is shutting down and can be saved: shutDown is refused and suspend
        // allowed.
        for (int flags = 0; flags < 8; ++flags) {
            VMControlRules rules { state, bool(flags & 1), bool(flags & 2), bool(flags & 4) };
            for (size_t i = 0; i < allVMActions.size(); ++i) {
                SCOPED_TRACE(std::string(toString(state)) + " " + std::string(toString(allVMActions[i])) + " flags "
                    + std::to_string(flags));
                // The column index is the position in allVMActions, so reordering that list would
                // shift every row of the matrix.
                EXPECT_EQ(rules.allows(allVMActions[i]), expectedCell(cells[i], rules));
            }
        }
    }
}

TEST(VMControlRules, SnapshotBlockerAndBusyReason)
{
    struct Row {
        VMControlRules rules;
        std::optional<std::string> blocker;
        std::optional<std::string> busy;
    };
    // The flags are isShuttingDown, isBusy, canSaveState. A starting VM is "Busy" with no flag set
    // for it, because its state is a transition, and with both flags set "Busy" wins over
    // "Shutting down".
    const Row rows[] = {
        { { VMState::stopped, false, false, false }, std::nullopt, std::nullopt },
        { { VMState::error, false, false, false }, std::nullopt, std::nullopt },
        { { VMState::running, false, false, false }, "Shut down to take a snapshot", std::nullopt },
        { { VMState::paused, false, false, false }, "Shut down to take a snapshot", std::nullopt },
        { { VMState::running, false, false, true }, std::nullopt, std::nullopt },
        { { VMState::starting, false, false, true }, "Busy", "Busy" },
        { { VMState::running, true, false, true }, "Shutting down", "Shutting down" },
        { { VMState::running, true, true, true }, "Busy", "Busy" },
        { { VMState::stopped, false, true, false }, "Busy", "Busy" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(toString(row.rules.state)));
        EXPECT_EQ(row.rules.snapshotBlocker(), row.blocker);
        EXPECT_EQ(row.rules.busyReason(), row.busy);
    }
}

TEST(VMControlRules, LiveAndCaptureTests)
{
    // Flags left out of the braces keep their default, false.
    EXPECT_TRUE((VMControlRules { VMState::paused }).isSettledLive());
    EXPECT_FALSE((VMControlRules { VMState::running, true }).isSettledLive());
    EXPECT_FALSE((VMControlRules { VMState::running, false, true }).isSettledLive());
    EXPECT_TRUE((VMControlRules { VMState::paused }).isPausedNotShuttingDown());
    EXPECT_FALSE((VMControlRules { VMState::paused, true }).isPausedNotShuttingDown());
    EXPECT_TRUE((VMControlRules { VMState::running, false, false, true }).capturesRunningState(true));
    EXPECT_FALSE((VMControlRules { VMState::running, false, false, true }).capturesRunningState(false));
    EXPECT_FALSE((VMControlRules { VMState::running, false, false, false }).capturesRunningState(true));
    // A stopped VM has no running state to capture, even with the flag set and the capture
    // requested.
    EXPECT_FALSE((VMControlRules { VMState::stopped, false, false, true }).capturesRunningState(true));
}

TEST(VMControlError, NotAllowedBecomesAProblem)
{
    auto error = VMControlError::notAllowed(VMAction::pause, VMState::saving);
    auto problem = error.problem();
    EXPECT_EQ(problem.title(), "Can't Pause Right Now");
    // The state's wording comes from phrase, which says "suspending" for saving.
    EXPECT_EQ(problem.message(), "The VM is suspending. Try again in a moment.");
    EXPECT_EQ(problem.recovery(), VMProblem::Recovery::none());
    EXPECT_EQ(problem.underlying(), std::nullopt);
    EXPECT_EQ(error.text(), problem.message());
    // notAllowed words a refusal without asking allows: starting from the error state is permitted
    // when the VM isn't busy.
    EXPECT_EQ(VMControlError::notAllowed(VMAction::start, VMState::error).problem().message(),
        "The VM is stopped with an error. Try again in a moment.");
    EXPECT_EQ(error, VMControlError::notAllowed(VMAction::pause, VMState::saving));
    EXPECT_FALSE(error == VMControlError::notAllowed(VMAction::pause, VMState::running));
}

TEST(ShutDownRequest, LapsesOnlyForTheLatestTokenWhileRunningAfterTheTimeout)
{
    Date t0 {};
    ShutDownRequest request;
    // Token 0 equals the initial generation, so only the missing request prevents a lapse here.
    EXPECT_FALSE(request.lapseIfDue(0, VMState::running, t0 + 100s));
    auto first = request.begin(t0);
    auto second = request.begin(t0 + 1s);
    EXPECT_EQ(second, first + 1);
    // The first request is long overdue, but the second replaced it, and the stale token must
    // leave that one pending.
    EXPECT_FALSE(request.lapseIfDue(first, VMState::running, t0 + 100s));
    EXPECT_TRUE(request.isPending());
    // The second request was made at 1 second, so only 59 of its 60 seconds have passed.
    EXPECT_FALSE(request.lapseIfDue(second, VMState::running, t0 + 60s));
    // The time is up now, but the VM is paused.
    EXPECT_FALSE(request.lapseIfDue(second, VMState::paused, t0 + 61s));
    auto before = request;
    // A refused lapse must leave every field as it was, which the comparison with the copy shows.
    EXPECT_FALSE(request.lapseIfDue(second, VMState::stopping, t0 + 500s));
    EXPECT_EQ(request, before);
    // Exactly 60 seconds have passed, and the limit itself counts as due. The earlier refusal
    // while paused didn't use the token up.
    EXPECT_TRUE(request.lapseIfDue(second, VMState::running, t0 + 61s));
    EXPECT_FALSE(request.isPending());
    // Holds the time of the request, not the 61 seconds at which it lapsed.
    EXPECT_EQ(request.lapsedRequestAt, t0 + 1s);
}

TEST(ShutDownRequest, LateWindowCountsFromWhenTheLapsedRequestWasMade)
{
    Date t {};
    ShutDownRequest request;
    EXPECT_FALSE(request.expectsStop(t));
    auto token = request.begin(t);
    EXPECT_TRUE(request.expectsStop(t + 10s));
    // The lapse ends the pending request, so the checks after it rest on the late window alone.
    ASSERT_TRUE(request.lapseIfDue(token, VMState::running, t + 60s));
    EXPECT_TRUE(request.expectsStop(t + 599s));
    // The window ends 600 seconds after the request, although just 540 have passed since the
    // lapse.
    EXPECT_FALSE(request.expectsStop(t + 600s));
    request.clear();
    // 61 seconds is well inside the window, so the refusal comes from clear having dropped the
    // lapsed time.
    EXPECT_FALSE(request.expectsStop(t + 61s));
    EXPECT_EQ(request.generation, token);
}

TEST(ShutDownRequest, PauseThenResumeDropsTheRequestButPauseThenStopKeepsIt)
{
    Date t {};
    ShutDownRequest request;
    // Without a pending request, a resume has nothing to drop.
    EXPECT_FALSE(request.noteStateChange(VMState::paused, VMState::running));
    request.begin(t);
    EXPECT_FALSE(request.noteStateChange(VMState::running, VMState::pausing));
    EXPECT_FALSE(request.noteStateChange(VMState::pausing, VMState::paused));
    EXPECT_TRUE(request.pausedSinceRequest);
    EXPECT_FALSE(request.noteStateChange(VMState::paused, VMState::resuming));
    // The pause was noted two changes earlier and survives the resuming state in between; the
    // request is dropped on reaching running.
    EXPECT_TRUE(request.noteStateChange(VMState::resuming, VMState::running));
    EXPECT_FALSE(request.isPending());

    request.begin(t);
    request.noteStateChange(VMState::running, VMState::paused);
    // Stopping from a pause may still be the requested stop, so the request stays.
    EXPECT_FALSE(request.noteStateChange(VMState::paused, VMState::stopping));
    EXPECT_TRUE(request.isPending());
    // Running to running without a pause changes nothing.
    ShutDownRequest fresh;
    fresh.begin(t);
    EXPECT_FALSE(fresh.noteStateChange(VMState::running, VMState::running));
    // Arriving at running from another state isn't enough; a pause must have been noted since the
    // request.
    EXPECT_FALSE(fresh.noteStateChange(VMState::starting, VMState::running));
    EXPECT_TRUE(fresh.isPending());
}

TEST(DriverStateReaction, ForReport)
{
    using R = DriverStateReaction;
    // A stop is acted on even during a suspend, whereas the pause in the next line is ignored.
    EXPECT_EQ(DriverStateReactions::forReport(VMState::saving, VMState::stopped), R::stopped);
    EXPECT_EQ(DriverStateReactions::forReport(VMState::saving, VMState::paused), R::ignore);
    EXPECT_EQ(DriverStateReactions::forReport(VMState::running, VMState::error), R::awaitStopError);
    EXPECT_EQ(DriverStateReactions::forReport(VMState::running, VMState::paused), R::adopt);
    EXPECT_EQ(DriverStateReactions::forReport(VMState::saving, VMState::error), R::awaitStopError);
}

TEST(DriverStateReaction, ErrorContextAndSavedStateComparison)
{
    using C = VMErrorExplainer::Context;
    // hasStarted is true here and in the next line; the restoring state alone makes the
    // difference.
    EXPECT_EQ(driverErrorContext(VMState::restoring, true), C::restore);
    EXPECT_EQ(driverErrorContext(VMState::running, true), C::run);
    EXPECT_EQ(driverErrorContext(VMState::starting, false), C::start);

    std::optional<std::string> a = "x", b = "x", c = "y", none;
    EXPECT_TRUE(savedStateUnchanged(a, b));
    EXPECT_FALSE(savedStateUnchanged(a, c));
    EXPECT_FALSE(savedStateUnchanged(a, none));
    // Two missing records don't count as unchanged, although two empty optionals compare equal.
    EXPECT_FALSE(savedStateUnchanged(none, none));
}
