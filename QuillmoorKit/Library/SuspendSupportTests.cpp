#include "QuillmoorKit/Library/EmptyDiskSavedState.h"
#include "QuillmoorKit/Library/SavedStateRestore.h"
#include "QuillmoorKit/Library/SleepPauseTracker.h"
#include "QuillmoorKit/Library/SuspendSupport.h"

#include <gtest/gtest.h>

using namespace qm;
using namespace std::chrono_literals;

TEST(SuspendSupport, SpaceAndReasons)
{
    EXPECT_EQ(SuspendSupport::estimatedStateBytes(4096), 4'362'076'160);
    EXPECT_EQ(SuspendSupport::spaceProblem(4096, 3'000'000'000),
        "Suspending needs about 6.4 GB free on the disk that holds this VM, but only 3 GB is free.");
    EXPECT_EQ(SuspendSupport::spaceProblem(4096, 6'362'076'160), std::nullopt);
    EXPECT_NE(SuspendSupport::spaceProblem(4096, 6'362'076'159), std::nullopt);
    EXPECT_EQ(SuspendSupport::spaceProblem(4096, std::nullopt), std::nullopt);
    EXPECT_NE(SuspendSupport::spaceProblem(4096, -5)->find("but only 0 KB is free."), std::string::npos);

    using D = SuspendSupport::Devices;
    EXPECT_EQ(SuspendSupport::reason(D { true, true, false, false }),
        "Eject the CD/DVD and remove USB drives to suspend this VM. USB disks can't be suspended.");
    EXPECT_EQ(SuspendSupport::reason(D { false, true, true, true }), "Detach the serial console to suspend this VM.");
    EXPECT_EQ(SuspendSupport::reason(D { false, false, true, true }), "Turn off clipboard sharing to suspend this VM.");
    EXPECT_EQ(SuspendSupport::reason(D { false, false, false, true }), "Turn off Rosetta to suspend this VM.");
    EXPECT_EQ(SuspendSupport::reason(D {}), "This VM's devices can't be suspended. Shut it down instead.");
}

TEST(SavedStateRestore, ProblemsAndConfirmation)
{
    VMProblem restore(SavedStateRestore::title, SavedStateRestore::message);
    VMProblem other("Can't Start", "x", VMProblem::Recovery::discardSavedState());
    VMProblem unrelated("Can't Start", "x");
    EXPECT_TRUE(SavedStateRestore::concernsSavedState(restore, true));
    EXPECT_FALSE(SavedStateRestore::concernsSavedState(restore, false));
    EXPECT_TRUE(SavedStateRestore::concernsSavedState(other, true));
    EXPECT_FALSE(SavedStateRestore::concernsSavedState(unrelated, true));

    auto plain = SavedStateRestore::discardConfirmation("Work", std::nullopt, 2'500'000'000, false, false);
    EXPECT_EQ(plain.title, "Discard the Suspended State of \u201C\u2068Work\u2069\u201D?");
    EXPECT_EQ(plain.message,
        "The suspended state (2.5 GB) holds everything that was open in \u201C\u2068Work\u2069\u201D when it was "
        "suspended. "
        "Discarding it loses unsaved work in those apps; files already saved on the VM's disk are kept. "
        "\u201C\u2068Work\u2069\u201D then starts fresh, like after a shutdown.");
    auto live = SavedStateRestore::discardConfirmation("Work", "It can't be resumed.", std::nullopt, true, true);
    EXPECT_EQ(live.message,
        "It can't be resumed. The suspended state is a live installer session: nothing has been installed on the "
        "VM's disk yet. Discarding it loses everything done in that session (open apps, settings, and files you "
        "didn't save somewhere else). \u201C\u2068Work\u2069\u201D then starts fresh from its installer disc.");

    auto empty = EmptyDiskSavedState::confirmation("Work", "Debian", 1'000'000'000);
    EXPECT_EQ(empty.title, "Start \u201C\u2068Work\u2069\u201D Fresh?");
    EXPECT_EQ(empty.message,
        "Debian isn't installed on this VM's disk yet. It was suspended while its installer was running, and that "
        "session can't be resumed reliably. Starting fresh discards the suspended state (1 GB): anything done in "
        "the live session is lost. The installer starts again from its disc.");
}

TEST(EmptyDiskSavedState, NeedsConfirmation)
{
    Date saved = Date {} + 1000s;
    struct Case {
        bool hasState;
        std::optional<int64_t> allocated;
        std::optional<Date> savedAt, acknowledged;
        bool expected;
    };
    const std::vector<Case> cases {
        { true, 1 << 20, saved, std::nullopt, true },
        { false, 1 << 20, saved, std::nullopt, false },
        { true, std::nullopt, saved, std::nullopt, false },
        { true, 67'108'864, saved, std::nullopt, false },
        { true, 67'108'863, std::nullopt, saved, false },
        { true, 1 << 20, saved, saved + 500ms, false },
        { true, 1 << 20, saved, saved - 500ms, false },
        { true, 1 << 20, saved, saved + 2s, true },
        { true, 1 << 20, saved, saved - 2s, true },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(
            EmptyDiskSavedState::needsConfirmation(c.hasState, c.allocated, c.savedAt, c.acknowledged), c.expected)
            << i;
    }
}

TEST(SleepPauseTracker, RecordsAndTakes)
{
    auto a = UUID::parse("00000000-0000-4000-8000-0000000000AA").value();
    auto b = UUID::parse("00000000-0000-4000-8000-0000000000BB").value();
    auto c = UUID::parse("00000000-0000-4000-8000-0000000000CC").value();
    SleepPauseTracker tracker;
    EXPECT_EQ(tracker.recordPaused({ c, a, b }), (std::vector<UUID> { c, a, b }));
    tracker.forget(b);
    tracker.forget(b);
    // c is no longer paused at wake, b was forgotten.
    EXPECT_EQ(tracker.takeResumable({ a, b }), (std::vector<UUID> { a }));
    EXPECT_TRUE(tracker.takeResumable({ a, b, c }).empty());
}
