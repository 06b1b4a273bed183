#pragma once

#include "QuillmoorKit/Snapshots/VMSnapshot.h"

#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace qm {

struct SnapshotTimelineRow {
    VMSnapshot snapshot;
    int lane = 0;
    std::optional<int> parentLane;
    bool isAncestorOfCurrent = false;
    bool isCurrentParent = false;
    bool operator==(const SnapshotTimelineRow&) const = default;
};

// What to draw in the gutter beside one timeline row.
struct SnapshotGutter {
    int lane = 0;
    bool up = false;
    bool down = false;
    std::set<int> through;
    std::set<int> joins;

    SnapshotGutter() = default;
    explicit SnapshotGutter(int lane)
        : lane(lane)
    {
    }
    bool operator==(const SnapshotGutter&) const = default;
};

// Lays the snapshot tree out as rows, newest first, with a lane per branch.
namespace SnapshotTimeline {

    // True when `a` is shown above `b`: newer first, ties by the greater id text.
    bool isAbove(const VMSnapshot& a, const VMSnapshot& b);

    std::vector<SnapshotTimelineRow> rows(
        const std::vector<VMSnapshot>& snapshots, const std::optional<UUID>& currentParent);

    // The Now row's gutter, and one gutter per row.
    std::pair<SnapshotGutter, std::vector<SnapshotGutter>> gutters(
        const std::vector<SnapshotTimelineRow>& rows, bool showsNow);

}

}
