#include "QuillmoorKit/Shell/SwitcherList.h"

#include <gtest/gtest.h>

using namespace qm;
using K = SwitcherEntry::Kind;

namespace {

UUID uuid(int n)
{
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012d", n);
    return *UUID::parse(text);
}

SwitcherEntry entry(int n, std::string name, K kind, std::optional<int> minutesAgo = std::nullopt)
{
    std::optional<Date> when;
    if (minutesAgo)
        when = Date {} + std::chrono::hours(1000) - std::chrono::minutes(*minutesAgo);
    return { uuid(n), std::move(name), kind, when, false };
}

}

TEST(SwitcherList, WhichVMsAreListedAndAsWhat)
{
    struct Row {
        VMState state;
        bool saved, installed, disposable, liveCopy;
        std::optional<K> expected;
    } rows[] = {
        { VMState::running, false, false, false, false, std::nullopt }, // install pending
        { VMState::stopped, false, true, false, false, std::nullopt },
        { VMState::error, true, true, false, false, K::suspended },
        { VMState::stopped, true, true, false, false, K::suspended },
        { VMState::stopped, true, true, true, false, std::nullopt }, // a stopped throw-away copy
        { VMState::running, false, true, true, false, K::running },
        { VMState::paused, false, true, true, false, K::paused },
        { VMState::stopped, true, true, false, true, std::nullopt }, // its live copy stands in
        { VMState::running, false, true, false, true, K::running },
        { VMState::saving, false, true, false, false, K::running },
        { VMState::restoring, false, true, false, false, K::running },
    };
    for (auto& r : rows)
        EXPECT_EQ(SwitcherList::kind(r.state, r.saved, r.installed, r.disposable, r.liveCopy), r.expected)
            << toString(r.state);
    EXPECT_FALSE(SwitcherEntry::kindFromRaw(3));
    EXPECT_EQ(SwitcherEntry::kindFromRaw(1), K::paused);
}

TEST(SwitcherList, StateLines)
{
    auto e = entry(1, "Workstation", K::running);
    EXPECT_EQ(e.stateLine(), "Running");
    e.isDisposable = true;
    EXPECT_EQ(e.stateLine(), "Running \u00B7 Disposable");
    e.kind = K::paused;
    EXPECT_EQ(e.stateLine(), "Paused \u00B7 Return to resume");
    e.kind = K::suspended;
    EXPECT_EQ(e.stateLine(), "Suspended \u00B7 Return to resume");
}

TEST(SwitcherList, OrderByKindThenRecencyThenName)
{
    auto sorted = SwitcherList::sorted({ entry(1, "Old", K::running, 30), entry(2, "VM 10", K::suspended, 5),
        entry(3, "Never", K::running), entry(4, "VM 2", K::suspended, 5), entry(5, "New", K::running, 1),
        entry(6, "Mid", K::running, 10), entry(7, "Paused", K::paused), entry(8, "also never", K::running) });
    std::vector<std::string> names;
    for (auto& e : sorted)
        names.push_back(e.name);
    EXPECT_EQ(
        names, (std::vector<std::string> { "New", "Mid", "Old", "also never", "Never", "Paused", "VM 2", "VM 10" }));
    // Equal in every key: the given order stays.
    auto same = SwitcherList::sorted({ entry(1, "Same", K::paused), entry(2, "Same", K::paused) });
    EXPECT_EQ(same[0].id, uuid(1));
}

TEST(SwitcherList, OpeningSelectionAndWrapping)
{
    std::vector<SwitcherEntry> abc { entry(1, "A", K::running), entry(2, "B", K::running), entry(3, "C", K::running) };
    EXPECT_EQ(SwitcherList::initialSelection(abc, uuid(2)), 2u);
    EXPECT_EQ(SwitcherList::initialSelection(abc, uuid(3)), 0u);
    EXPECT_EQ(SwitcherList::initialSelection(abc, uuid(9)), 0u);
    EXPECT_EQ(SwitcherList::initialSelection(abc, std::nullopt), 0u);
    EXPECT_EQ(SwitcherList::initialSelection({ abc[0] }, uuid(1)), 0u);
    EXPECT_FALSE(SwitcherList::initialSelection({}, uuid(1)));

    EXPECT_EQ(SwitcherList::wrappedIndex(std::nullopt, -1, 3), 2u);
    EXPECT_EQ(SwitcherList::wrappedIndex(std::nullopt, 1, 3), 0u);
    EXPECT_EQ(SwitcherList::wrappedIndex(0, -1, 3), 2u);
    EXPECT_EQ(SwitcherList::wrappedIndex(2, 1, 3), 0u);
    EXPECT_EQ(SwitcherList::wrappedIndex(1, -7, 3), 0u);
    EXPECT_FALSE(SwitcherList::wrappedIndex(0, 1, 0));
}

TEST(SwitcherList, EntriesFromTheLibraryAndTheThrowAwayRuns)
{
    auto at = [](int minutes) { return Date {} + std::chrono::minutes(minutes); };
    std::vector<SwitcherCandidate> candidates {
        { uuid(1), "Base", VMState::stopped, true, true, std::nullopt, std::nullopt, at(5), at(1) },
        { uuid(2), "Server", VMState::running, false, true, std::nullopt, at(10), at(50), at(2) },
        { uuid(3), "Saved", VMState::stopped, true, true, std::nullopt, std::nullopt, std::nullopt, at(3) },
        { uuid(4), "Idle", VMState::stopped, false, true, std::nullopt, std::nullopt, std::nullopt, at(60) },
        { uuid(5), "Installing", VMState::running, false, false, std::nullopt, at(70), std::nullopt, std::nullopt },
        // A live copy of Base stands in for it.
        { uuid(6), "Base", VMState::running, false, true, uuid(1), at(20), std::nullopt, std::nullopt },
    };
    auto list = SwitcherList::entries(candidates);
    std::vector<SwitcherEntry> expected {
        { uuid(6), "Base", K::running, at(20), true },
        { uuid(2), "Server", K::running, at(10), false },
        { uuid(3), "Saved", K::suspended, at(3), false },
    };
    EXPECT_EQ(list, expected);

    // Once the copy stopped, Base is listed again by its saved state.
    candidates[5].state = VMState::stopped;
    list = SwitcherList::entries(candidates);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1], (SwitcherEntry { uuid(1), "Base", K::suspended, at(5), false }));

    // The selected VM is followed; one that left keeps its index, clamped to the end.
    EXPECT_EQ(SwitcherList::keptSelection(list, uuid(3), 0), 2u);
    EXPECT_EQ(SwitcherList::keptSelection(list, uuid(9), 1), 1u);
    EXPECT_EQ(SwitcherList::keptSelection(list, uuid(9), 7), 2u);
    EXPECT_EQ(SwitcherList::keptSelection(list, std::nullopt, std::nullopt), 0u);
    EXPECT_EQ(SwitcherList::keptSelection({}, uuid(3), 1), std::nullopt);
}
