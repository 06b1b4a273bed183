#include "Platform/Text/Text.h"
#include "QuillmoorKit/Runtime/RuntimeTestSupport.h"
#include "QuillmoorKit/Shelf/SnapshotViews.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    using namespace SnapshotViews;

    UUID uuid(int n)
    {
        char text[40];
        std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
        return *UUID::parse(text);
    }

    VMSnapshot snap(int n, int time, std::optional<int> parent = std::nullopt)
    {
        VMSnapshot s;
        s.id = uuid(n);
        s.name = "S" + std::to_string(n);
        s.createdAt = Date(std::chrono::seconds(1'700'000'000 + time));
        if (parent)
            s.parentID = uuid(*parent);
        return s;
    }

    TEST(SnapshotViewsTest, GutterWidthAndTextStart)
    {
        struct Case {
            std::vector<int> lanes;
            int maxLane;
            double gutter, text;
        };
        for (const auto& c :
            std::vector<Case> { { {}, 0, 12, 20 }, { { 0, 0 }, 0, 12, 20 }, { { 0, 2, 1 }, 2, 36, 44 } }) {
            std::vector<SnapshotTimelineRow> rows;
            for (int lane : c.lanes)
                rows.push_back({ snap(int(rows.size()) + 1, 0), lane, std::nullopt, false, false });
            EXPECT_EQ(maxLane(rows), c.maxLane);
            EXPECT_EQ(gutterWidth(c.maxLane), c.gutter);
            EXPECT_EQ(textStart(c.maxLane), c.text);
        }
    }

    // A branch: C (current) and B both come from A; B stays on its own lane.
    TEST(SnapshotViewsTest, BranchDrawsThroughLinesAndAJoin)
    {
        std::vector<VMSnapshot> snapshots { snap(1, 0), snap(2, 10, 1), snap(3, 20, 1) };
        auto rows = SnapshotTimeline::rows(snapshots, uuid(3));
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0].snapshot.id, uuid(3));
        EXPECT_EQ(node(rows[0]), Node::current);
        EXPECT_EQ(node(rows[1]), Node::snapshot);
        EXPECT_EQ(nodeRadius(Node::current), 5);
        EXPECT_EQ(nodeRadius(Node::now), 5);
        EXPECT_EQ(nodeRadius(Node::snapshot), 4);
        auto [now, gutters] = SnapshotTimeline::gutters(rows, true);
        EXPECT_EQ(maxLane(rows), 1);

        // Now: only a line down into the current snapshot.
        auto nowShape = shape(now, 36);
        EXPECT_EQ(nowShape.node, (Point { 6, 18 }));
        EXPECT_EQ(nowShape.lines, (std::vector<GutterShape::Line> { { { 6, 18 }, { 6, 36 } } }));
        // C: up from Now, down towards A, which it passes on lane 0 while B sits on lane 1.
        auto current = shape(gutters[0], 40);
        EXPECT_EQ(
            current.lines, (std::vector<GutterShape::Line> { { { 6, 0 }, { 6, 20 } }, { { 6, 20 }, { 6, 40 } } }));
        auto branch = shape(gutters[1], 40);
        EXPECT_EQ(branch.node, (Point { 18, 20 }));
        EXPECT_EQ(
            branch.lines, (std::vector<GutterShape::Line> { { { 6, 0 }, { 6, 40 } }, { { 18, 20 }, { 18, 40 } } }));
        EXPECT_TRUE(branch.curves.empty());
        // A: lane 0 comes straight in from above, lane 1 bends into it.
        auto root = shape(gutters[2], 40);
        EXPECT_EQ(root.lines, (std::vector<GutterShape::Line> { { { 6, 0 }, { 6, 20 } } }));
        EXPECT_EQ(root.curves, (std::vector<GutterShape::Curve> { { { 18, 0 }, { 18, 20 }, { 6, 20 } } }));
    }

    TEST(SnapshotViewsTest, RowTexts)
    {
        auto s = snap(1, 0);
        auto date = Text::abbreviatedDateShortTime(s.createdAt, "en_US");
        EXPECT_FALSE(date.empty());
        struct Case {
            std::optional<int64_t> size;
            std::string detail;
        };
        for (const auto& c : std::vector<Case> { { std::nullopt, date }, { 0, date + " \u00B7 No extra space" },
                 { 999'999, date + " \u00B7 No extra space" }, { 1'000'000, date + " \u00B7 1 MB" },
                 { 2'500'000'000, date + " \u00B7 2.5 GB" } })
            EXPECT_EQ(detailText(s, c.size, "en_US"), c.detail) << c.detail;

        SnapshotTimelineRow row { s, 0, std::nullopt, true, false };
        EXPECT_EQ(accessibilityText(row, "en_US"), "S1, " + date);
        row.snapshot.includesRunningState = true;
        row.isCurrentParent = true;
        EXPECT_EQ(accessibilityText(row, "en_US"), "S1, " + date + ", includes running state, current");
        EXPECT_EQ(actionsLabel(s), "Actions for S1");

        EXPECT_EQ(emptyText(false), "No snapshots.");
        EXPECT_EQ(emptyText(true),
            "Take a snapshot before trying something risky. It's instant and takes no space until the VM changes.");
        EXPECT_EQ(emptyText(true, false),
            "Take a snapshot before trying something risky. This disk can't share blocks, so it's a full copy of the "
            "VM.");
        EXPECT_EQ(emptyText(false, false), "No snapshots.");
    }

    TEST(SnapshotViewsTest, NowStatusFollowsTheRunner)
    {
        for (auto state : allVMStates) {
            bool live = state != VMState::stopped && state != VMState::error;
            std::string running = state == VMState::paused ? "Paused" : "Running";
            EXPECT_EQ(nowStatus(state, false), live ? running : "Current state");
            EXPECT_EQ(nowStatus(state, true), live ? running : "Suspended");
        }
    }

    TEST(SnapshotViewsTest, RowActionsAndRename)
    {
        auto titles = [](const std::vector<RowAction>& actions) {
            std::vector<std::pair<std::string, bool>> result;
            for (const auto& action : actions)
                result.emplace_back(action.title, action.enabled);
            return result;
        };
        using Shown = std::vector<std::pair<std::string, bool>>;
        EXPECT_EQ(titles(rowActions(true, false)),
            (Shown { { "Restore\u2026", true }, { "New VM from Snapshot", true }, { "", true },
                { "Rename\u2026", true }, { "Delete\u2026", true } }));
        // Busy with another operation: rename stays.
        EXPECT_EQ(titles(rowActions(false, true)),
            (Shown { { "Restore\u2026", false }, { "New VM from Snapshot", false }, { "", true },
                { "Rename\u2026", true }, { "Delete\u2026", false } }));
        EXPECT_EQ(rowActions(true, false)[2].kind, RowActionKind::separator);

        for (auto [text, allowed] : std::vector<std::pair<std::string, bool>> {
                 { "", false }, { "   ", false }, { " \t ", false }, { "a", true }, { "  Clean  ", true } })
            EXPECT_EQ(canCommitRename(text), allowed) << "'" << text << "'";
    }

    TEST(SnapshotViewsTest, TakeSnapshotButton)
    {
        EXPECT_EQ(takeSnapshotButton(std::string("Changes in this run aren't kept"), VMState::running),
            (TakeSnapshotButton { false, "Changes in this run aren't kept" }));
        EXPECT_EQ(takeSnapshotButton(std::nullopt, VMState::running),
            (TakeSnapshotButton { true, "Take Snapshot (Ctrl+Shift+S) \u00B7 Pauses briefly" }));
        EXPECT_EQ(takeSnapshotButton(std::nullopt, VMState::paused).tooltip,
            "Take Snapshot (Ctrl+Shift+S) \u00B7 Pauses briefly");
        EXPECT_EQ(takeSnapshotButton(std::nullopt, VMState::stopped),
            (TakeSnapshotButton { true, "Take Snapshot (Ctrl+Shift+S)" }));
        EXPECT_EQ(takeSnapshotButton(std::nullopt, VMState::error).tooltip, "Take Snapshot (Ctrl+Shift+S)");
    }

    TEST(SnapshotViewsTest, PolicyRow)
    {
        auto config = testing::makeConfig();
        // Without a configuration: off, no stepper, disabled.
        EXPECT_EQ(policyRow(std::nullopt, false, false), (PolicyRow { false, 3, false, false, false, "Keep 3" }));
        EXPECT_EQ(policyRow(config, false, false), (PolicyRow { false, 3, true, false, false, "Keep 3" }));
        EXPECT_FALSE(policyRow(config, true, std::nullopt).enabled);

        config.snapshotPolicy = { true, 5 };
        struct Case {
            std::optional<bool> clones;
            bool note;
        };
        for (const auto& c : std::vector<Case> { { false, true }, { true, false }, { std::nullopt, false } })
            EXPECT_EQ(policyRow(config, false, c.clones), (PolicyRow { true, 5, true, true, c.note, "Keep 5" }));
        EXPECT_EQ(std::string(fullCopyNote),
            "Needs a disk that can share blocks between files (Btrfs, or XFS with reflink).");

        // Turning off keeps the count; a stored count out of range is clamped by the next change.
        config.snapshotPolicy = { true, 50 };
        EXPECT_EQ(policyRow(config, false, true).keepText, "Keep 50");
        auto off = settingAutomatic(config, false);
        ASSERT_TRUE(off);
        EXPECT_EQ(off->snapshotPolicy, (SnapshotPolicy { false, 20 }));
        EXPECT_EQ(settingAutomatic(off, true)->snapshotPolicy, (SnapshotPolicy { true, 20 }));
        EXPECT_EQ(settingKeep(config, 0)->snapshotPolicy, (SnapshotPolicy { true, 1 }));
        EXPECT_EQ(settingKeep(config, 21)->snapshotPolicy, (SnapshotPolicy { true, 20 }));
        EXPECT_EQ(settingKeep(off, 4)->snapshotPolicy, (SnapshotPolicy { true, 4 }));
        // Everything else is written back as it was.
        auto changed = *settingKeep(config, 4);
        changed.snapshotPolicy = config.snapshotPolicy;
        EXPECT_EQ(changed, config);
        EXPECT_FALSE(settingAutomatic(std::nullopt, true));
        EXPECT_FALSE(settingKeep(std::nullopt, 2));
    }

    TEST(SnapshotViewsTest, LoadKeyAndCards)
    {
        std::vector<GatherEntry> items { { uuid(1), VMBundle("/L/A.quillmoor"), true },
            { uuid(2), VMBundle("/L/B.quillmoor"), false }, { uuid(3), VMBundle("/L/C.quillmoor"), true },
            { uuid(4), VMBundle("/L/D.quillmoor"), true } };
        std::map<UUID, int64_t> revisions { { uuid(3), 7 } };
        EXPECT_EQ(loadKey("/L/C.quillmoor", uuid(3), revisions), "/L/C.quillmoor#7");

        // B is unreadable and never asked about; library order is kept.
        std::vector<std::filesystem::path> asked;
        auto ids = withSnapshots(items, [&](const std::filesystem::path& bundle) {
            asked.push_back(bundle);
            return bundle != "/L/C.quillmoor";
        });
        EXPECT_EQ(ids, (std::vector<UUID> { uuid(1), uuid(4) }));
        EXPECT_EQ(asked, (std::vector<std::filesystem::path> { "/L/A.quillmoor", "/L/C.quillmoor", "/L/D.quillmoor" }));
    }

}
}
