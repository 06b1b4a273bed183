/*
 * Checks run states, actions, the window-close choice and the displayed status against tables of
 * expected values. The state tests walk every entry of `allVMStates`, and the permission test
 * crosses each state with each action, so refusals are checked as well as grants. Stored texts are
 * tested in both directions, with near misses that must be rejected. The status tests show how a
 * state, a saved session and install progress combine into a single status with its label and
 * tone.
 */
#include "QuillmoorKit/Rules/VMAction.h"
#include "QuillmoorKit/Rules/VMState.h"
#include "QuillmoorKit/Rules/VMStatus.h"
#include "QuillmoorKit/Rules/WindowCloseAction.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <unordered_set>
#include <vector>

using namespace qm;

TEST(VMState, StoredTextsPhrasesAndFlags)
{
    struct Row {
        VMState state;
        const char* text;
        const char* phrase;
        bool active;
        bool transitioning;
    };
    // Rows follow the order of `allVMStates`, because the loop compares the two by index. A new
    // state needs its row at the same position.
    const Row rows[] = {
        { VMState::stopped, "stopped", "stopped", false, false },
        { VMState::starting, "starting", "starting", true, true },
        { VMState::running, "running", "running", true, false },
        { VMState::pausing, "pausing", "pausing", true, true },
        { VMState::paused, "paused", "paused", true, false },
        { VMState::resuming, "resuming", "resuming", true, true },
        { VMState::stopping, "stopping", "stopping", true, true },
        { VMState::saving, "saving", "suspending", true, true },
        { VMState::restoring, "restoring", "restoring", true, true },
        { VMState::error, "error", "stopped with an error", false, false },
    };
    // An assertion that ends the test, as the loop indexes `allVMStates` by row number and would
    // read past its end if there were more rows than states.
    ASSERT_EQ(std::size(rows), allVMStates.size());
    for (size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.text);
        EXPECT_EQ(allVMStates[i], row.state);
        EXPECT_EQ(toString(row.state), row.text);
        EXPECT_EQ(fromString<VMState>(row.text), row.state);
        EXPECT_EQ(phrase(row.state), row.phrase);
        EXPECT_EQ(isActive(row.state), row.active);
        EXPECT_EQ(isTransitioning(row.state), row.transitioning);
    }
    // Reading is strict.
    EXPECT_EQ(fromString<VMState>("Running"), std::nullopt);
    // This is the phrase for `saving`, not its stored text, so it must not be read as a state.
    EXPECT_EQ(fromString<VMState>("suspending"), std::nullopt);
}

TEST(VMState, PermitsAndTransitionsMatchTheStateTables)
{
    using A = VMAction;
    using S = VMState;
    // Permitted actions and transitions are listed apart because they differ for `running`: five
    // actions are permitted, but `shutDown` and `restart` have no transition.
    struct Row {
        S state;
        std::vector<A> permitted;
        std::vector<std::pair<A, S>> transitions;
    };
    const std::vector<Row> rows = {
        { S::stopped, { A::start }, { { A::start, S::starting } } },
        { S::error, { A::start }, { { A::start, S::starting } } },
        { S::starting, { A::forceStop }, { { A::forceStop, S::stopping } } },
        { S::resuming, { A::forceStop }, { { A::forceStop, S::stopping } } },
        { S::stopping, { A::forceStop }, { { A::forceStop, S::stopping } } },
        { S::running, { A::shutDown, A::forceStop, A::pause, A::suspend, A::restart },
            { { A::forceStop, S::stopping }, { A::pause, S::pausing }, { A::suspend, S::saving } } },
        { S::paused, { A::forceStop, A::resume, A::suspend },
            { { A::forceStop, S::stopping }, { A::resume, S::resuming }, { A::suspend, S::saving } } },
        { S::pausing, {}, {} },
        { S::saving, {}, {} },
        { S::restoring, {}, {} },
    };
    ASSERT_EQ(rows.size(), allVMStates.size());
    for (const auto& row : rows) {
        // Goes through all actions rather than the listed ones, so an action absent from a row is
        // expected to be refused and to lead nowhere.
        for (auto action : allVMActions) {
            SCOPED_TRACE(std::string(toString(row.state)) + " " + std::string(toString(action)));
            bool permitted = std::find(row.permitted.begin(), row.permitted.end(), action) != row.permitted.end();
            EXPECT_EQ(permits(row.state, action), permitted);
            // Stays empty unless the row lists a transition for the action, which matches the
            // `std::nullopt` that `transitionState` returns.
            std::optional<S> expected;
            for (auto [a, s] : row.transitions) {
                if (a == action)
                    expected = s;
            }
            EXPECT_EQ(transitionState(row.state, action), expected);
        }
    }
}

TEST(VMAction, TitlesSymbolsAndTexts)
{
    struct Row {
        VMAction action;
        const char* text;
        const char* title;
        const char* symbol;
    };
    // `start` and `resume` share a symbol, so a symbol does not identify an action; the stored
    // text does.
    const Row rows[] = {
        { VMAction::start, "start", "Start", "play.fill" },
        { VMAction::shutDown, "shutDown", "Shut Down", "power" },
        { VMAction::forceStop, "forceStop", "Force Stop", "stop.fill" },
        { VMAction::pause, "pause", "Pause", "pause.fill" },
        { VMAction::resume, "resume", "Resume", "play.fill" },
        { VMAction::suspend, "suspend", "Suspend", "moon.zzz" },
        { VMAction::restart, "restart", "Restart", "arrow.clockwise" },
    };
    for (const auto& row : rows) {
        EXPECT_EQ(toString(row.action), row.text);
        EXPECT_EQ(fromString<VMAction>(row.text), row.action);
        EXPECT_EQ(title(row.action), row.title);
        EXPECT_EQ(symbolName(row.action), row.symbol);
    }
    EXPECT_EQ(fromString<VMAction>("stop"), std::nullopt);
}

TEST(WindowCloseAction, TitlesAndStrictTexts)
{
    EXPECT_EQ(title(WindowCloseAction::keepRunning), "Keep Running in Background");
    EXPECT_EQ(title(WindowCloseAction::shutDown), "Shut Down");
    // A round trip through text and back, so the test holds without spelling out the stored texts.
    for (auto action : allWindowCloseActions)
        EXPECT_EQ(fromString<WindowCloseAction>(toString(action)), action);
    // The title's words in lower case are not the stored text and must be refused.
    EXPECT_EQ(fromString<WindowCloseAction>("keep running"), std::nullopt);
}

TEST(VMStatus, ForStateLabelsAndTones)
{
    using T = VMStatus::Tone;
    struct Row {
        const char* what;
        VMStatus status;
        VMStatus expected;
        std::optional<std::string> label;
        std::string lowercase;
        T tone;
    };
    // Fixes the last three arguments to those of a VM with no install pending, so that most rows
    // vary only the state and whether a saved state exists.
    auto installed
        = [](VMState state, bool saved = false) { return VMStatus::forState(state, saved, true, std::nullopt, false); };
    // The install rows show precedence: a pending install hides the running state, and a failed
    // one hides the paused state, the saved state and the 0.5 progress. The row with
    // `busy(starting)` builds the status directly, since `forState` gives `starting()` for that
    // state; it has no label, and its lowercase form is "stopped", as for a stopped VM.
    const Row rows[] = {
        { "stopped with saved state", installed(VMState::stopped, true), VMStatus::suspended(), "Suspended",
            "suspended", T::suspended },
        { "stopped", installed(VMState::stopped), VMStatus::stopped(), std::nullopt, "stopped", T::none },
        { "pending install while running", VMStatus::forState(VMState::running, false, false, 0.5, false),
            VMStatus::installing(0.5), "Installing", "installing", T::working },
        { "failed install", VMStatus::forState(VMState::paused, true, false, 0.5, true), VMStatus::installFailed(),
            "Install Failed", "install failed", T::problem },
        { "saving", installed(VMState::saving), VMStatus::busy(VMState::saving), "Suspending", "suspending",
            T::working },
        { "restoring", installed(VMState::restoring), VMStatus::busy(VMState::restoring), "Restoring", "restoring",
            T::working },
        { "busy starting has no label", VMStatus::busy(VMState::starting), VMStatus::busy(VMState::starting),
            std::nullopt, "stopped", T::working },
        { "starting", installed(VMState::starting), VMStatus::starting(), "Starting", "starting", T::working },
        { "running", installed(VMState::running), VMStatus::running(), "Running", "running", T::running },
        { "paused", installed(VMState::paused), VMStatus::paused(), "Paused", "paused", T::paused },
        { "error", installed(VMState::error), VMStatus::failed(), "Stopped With Error", "stopped with error",
            T::problem },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.status, row.expected);
        EXPECT_EQ(row.status.label(), row.label);
        EXPECT_EQ(row.status.lowercaseLabel(), row.lowercase);
        EXPECT_EQ(row.status.tone(), row.tone);
    }
}

TEST(VMStatus, PayloadsTakePartInEqualityAndHash)
{
    // Unknown progress is a value of its own, distinct from any number, and two busy statuses
    // differ when their states do.
    EXPECT_NE(VMStatus::installing(0.5), VMStatus::installing(std::nullopt));
    EXPECT_NE(VMStatus::busy(VMState::saving), VMStatus::busy(VMState::stopping));
    std::unordered_set<VMStatus> set { VMStatus::installing(0.5), VMStatus::installing(std::nullopt),
        VMStatus::installing(0.5), VMStatus::stopped() };
    // Four statuses go in and 0.5 appears twice, so three remain. This needs the hash to agree
    // with equality.
    EXPECT_EQ(set.size(), 3u);
}
