/*
 * Checks how snapshots are named, how their records survive JSON and how the timeline gives rows
 * their lanes and gutter lines. The tests build small snapshot trees with `snap`, whose numbers
 * stand for IDs and whose times are second offsets, so the expected row order can be worked out by
 * hand. Timeline tests pass the result of `rows` on to `gutters`, which returns one gutter per row
 * at the same index. No state is shared between tests.
 */
#include "QuillmoorKit/Snapshots/SnapshotError.h"
#include "QuillmoorKit/Snapshots/SnapshotTimeline.h"

#include <gtest/gtest.h>

using namespace qm;

namespace {

// Pads `n` to twelve digits, so uuid(7) ends in 000000000007 and, for numbers that aren't
// negative, a greater number also has the greater text. The equal-date checks rely on that. The
// text is 36 characters plus the terminator, which fits the buffer.
UUID uuid(int n)
{
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return *UUID::parse(text);
}

// `time` is added to a base of 1,700,000,000 seconds, so a greater `time` means a newer snapshot
// and a higher row. Without a name, snapshot 3 is called "S3".
VMSnapshot snap(
    int n, int time, std::optional<int> parent = std::nullopt, bool automatic = false, std::string name = "")
{
    VMSnapshot s;
    s.id = uuid(n);
    s.name = name.empty() ? "S" + std::to_string(n) : name;
    s.createdAt = Date(std::chrono::seconds(1'700'000'000 + time));
    if (parent)
        s.parentID = uuid(*parent);
    s.isAutomatic = automatic;
    return s;
}

std::vector<int> lanesOf(const std::vector<SnapshotTimelineRow>& rows)
{
    std::vector<int> lanes;
    for (auto& row : rows)
        lanes.push_back(row.lane);
    return lanes;
}

}

TEST(VMSnapshot, DefaultNames)
{
    EXPECT_EQ(VMSnapshot::defaultName({}, false), "Snapshot 1");
    // One manual snapshot exists, so numbering starts at 2. The two automatic ones add nothing to
    // the count.
    EXPECT_EQ(VMSnapshot::defaultName({ snap(1, 0, {}, false, "Snapshot 1"), snap(2, 1, {}, true, "Before Start"),
                                          snap(3, 2, {}, true, "Before Start") },
                  false),
        "Snapshot 2");
    // "Alpha" alone makes the count 1, but an automatic snapshot holds number 2 in capitals. Names
    // are compared without case and across both kinds, so the result moves on to 3.
    EXPECT_EQ(VMSnapshot::defaultName({ snap(1, 0, {}, false, "Alpha"), snap(2, 1, {}, true, "SNAPSHOT 2") }, false),
        "Snapshot 3");
    // Two manual snapshots start the search at 3, even though "Snapshot 2" is free.
    EXPECT_EQ(VMSnapshot::defaultName({ snap(1, 0, {}, false, "Snapshot 1"), snap(2, 1, {}, false, "Old") }, false),
        "Snapshot 3");
    EXPECT_EQ(VMSnapshot::defaultName({ snap(1, 0, {}, true, "Before Start") }, true), "Before Start");
}

TEST(VMSnapshot, RecordJSON)
{
    auto root = snap(1, 0);
    // The record keeps whole seconds, so these 700 ms are gone after the round trip and the
    // comparison below has to use `wholeSeconds`.
    root.createdAt += std::chrono::milliseconds(700);
    auto json = root.toJSON();
    EXPECT_FALSE(json.contains("parentID"));
    EXPECT_EQ(json["createdAt"], "2023-11-14T22:13:20Z");
    auto back = VMSnapshot::fromJSON(json);
    EXPECT_EQ(back.createdAt, wholeSeconds(root.createdAt));
    EXPECT_FALSE(back.parentID);

    // A null parent reads the same as a missing key.
    json["parentID"] = nullptr;
    EXPECT_FALSE(VMSnapshot::fromJSON(json).parentID);
    json["parentID"] = uuid(7).text();
    EXPECT_EQ(VMSnapshot::fromJSON(json).parentID, uuid(7));
    // Each required key is taken out of a fresh copy, so one missing key alone must be enough to
    // fail.
    for (auto key : { "id", "name", "createdAt", "includesRunningState", "isAutomatic" }) {
        auto broken = json;
        broken.erase(key);
        EXPECT_THROW(VMSnapshot::fromJSON(broken), JsonError) << key;
    }
    auto fraction = json;
    fraction["createdAt"] = "2023-11-14T22:13:20.5Z";
    EXPECT_THROW(VMSnapshot::fromJSON(fraction), JsonError);

    EXPECT_EQ(SnapshotError::damaged(SnapshotError::unreadableSettings).text(),
        "The snapshot is damaged (its settings can't be read).");
    // Only the last component of the path appears in the message.
    EXPECT_EQ(SnapshotError::snapshotsKept("/lib/Ubuntu Snapshots (Recovered)").text(),
        "The snapshots couldn't be put back into the VM. They're kept in \u201CUbuntu Snapshots (Recovered)\u201D in "
        "the same folder as the VM.");
}

TEST(SnapshotTimeline, EmptyAndSingle)
{
    // With no rows the Now line has nothing to lead to, so it isn't drawn even when Now is shown.
    auto [now, gutters] = SnapshotTimeline::gutters({}, true);
    EXPECT_TRUE(gutters.empty());
    EXPECT_FALSE(now.down);
    auto rows = SnapshotTimeline::rows({ snap(1, 0) }, std::nullopt);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (SnapshotTimelineRow { snap(1, 0), 0, std::nullopt, false, false }));
    EXPECT_EQ(SnapshotTimeline::gutters(rows, true).second[0], SnapshotGutter(0));
}

TEST(SnapshotTimeline, StraightChainWithNow)
{
    // The input is out of order on purpose: rows come back as 3, 2, 1, so row 0 is the head and
    // row 2 the root.
    auto rows = SnapshotTimeline::rows({ snap(1, 0), snap(3, 2, 2), snap(2, 1, 1) }, uuid(3));
    EXPECT_EQ(lanesOf(rows), (std::vector<int> { 0, 0, 0 }));
    EXPECT_TRUE(rows[0].isCurrentParent && rows[0].isAncestorOfCurrent);
    EXPECT_TRUE(!rows[1].isCurrentParent && rows[1].isAncestorOfCurrent && rows[2].isAncestorOfCurrent);
    auto [now, gutters] = SnapshotTimeline::gutters(rows, true);
    EXPECT_TRUE(now.down);
    EXPECT_TRUE(gutters[0].up && gutters[0].down);
    EXPECT_TRUE(gutters[1].up && gutters[1].down);
    EXPECT_TRUE(gutters[2].up && !gutters[2].down);
    // Without a Now row nothing lies above the head, so its upward line goes away too.
    auto [quietNow, quiet] = SnapshotTimeline::gutters(rows, false);
    EXPECT_FALSE(quiet[0].up);
    EXPECT_FALSE(quietNow.down);
}

TEST(SnapshotTimeline, BranchesForksAndOddLinks)
{
    // The head is older than its child C: C opens lane 1 and joins the head's dot.
    auto rows = SnapshotTimeline::rows({ snap(1, 0), snap(2, 5, 1) }, uuid(1));
    // Row 0 is snapshot 2, the newer one, in lane 1. Row 1 is the head in lane 0, which the Now
    // line reaches by passing beside row 0.
    EXPECT_EQ(lanesOf(rows), (std::vector<int> { 1, 0 }));
    EXPECT_EQ(rows[0].parentLane, 0);
    auto [now, gutters] = SnapshotTimeline::gutters(rows, true);
    EXPECT_EQ(gutters[1].joins, std::set<int> { 1 });
    EXPECT_TRUE(gutters[1].up); // the Now line arrives in lane 0
    EXPECT_EQ(gutters[0].through, std::set<int> { 0 });

    // An unknown head marks nothing; lanes start at 0 with the newest tip, the fork keeps the older lane.
    rows = SnapshotTimeline::rows({ snap(1, 0), snap(2, 1, 1), snap(3, 2, 1), snap(4, 3, 2) }, uuid(99));
    // The rows are 4, 3, 2, 1. Snapshots 4, 2 and 1 form the chain in lane 0, and 3, which also
    // hangs from 1, gets lane 1. Its line passes row 2 and joins at row 3.
    EXPECT_EQ(lanesOf(rows), (std::vector<int> { 0, 1, 0, 0 }));
    for (auto& row : rows)
        EXPECT_FALSE(row.isCurrentParent || row.isAncestorOfCurrent);
    gutters = SnapshotTimeline::gutters(rows, false).second;
    EXPECT_EQ(gutters[2].through, std::set<int> { 1 });
    EXPECT_EQ(gutters[3].joins, std::set<int> { 1 });

    // Equal dates: the greater id text first, whatever the input order.
    rows = SnapshotTimeline::rows({ snap(1, 0), snap(2, 0) }, std::nullopt);
    EXPECT_EQ(rows[0].snapshot.id, uuid(2));
    rows = SnapshotTimeline::rows({ snap(2, 0), snap(1, 0) }, std::nullopt);
    EXPECT_EQ(rows[0].snapshot.id, uuid(2));

    // Self parent or missing parent: a root of its lane.
    rows = SnapshotTimeline::rows({ snap(1, 0, 1), snap(2, 1, 42) }, std::nullopt);
    // Row 0 is snapshot 2, whose parent 42 isn't in the list, and row 1 is snapshot 1, which names
    // itself.
    EXPECT_FALSE(rows[0].parentLane);
    EXPECT_FALSE(rows[1].parentLane);
    EXPECT_FALSE(SnapshotTimeline::gutters(rows, false).second[0].down);

    // A child older than its parent: parent lane set, but no line drawn.
    rows = SnapshotTimeline::rows({ snap(1, 5), snap(2, 0, 1) }, std::nullopt);
    EXPECT_EQ(rows[1].parentLane, rows[0].lane);
    gutters = SnapshotTimeline::gutters(rows, false).second;
    EXPECT_FALSE(gutters[1].down || gutters[0].up || !gutters[0].joins.empty());

    // A loop with no tip: a lane each, in timeline order; as the head, both take lane 0.
    rows = SnapshotTimeline::rows({ snap(1, 0, 2), snap(2, 1, 1) }, std::nullopt);
    EXPECT_EQ(lanesOf(rows), (std::vector<int> { 0, 1 }));
    rows = SnapshotTimeline::rows({ snap(1, 0, 2), snap(2, 1, 1) }, uuid(1));
    EXPECT_EQ(lanesOf(rows), (std::vector<int> { 0, 0 }));
}
