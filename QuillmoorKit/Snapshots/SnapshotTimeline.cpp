/*
 * Lays out snapshots as a branching timeline. rows sorts them newest first and gives each a lane,
 * with the line that leads to the current parent in lane 0; gutters then turns those rows into the
 * line pieces to draw beside each one. gutters relies on the order rows produces, with parents
 * below their children. Parent links may be missing, point to themselves or form a loop, and every
 * walk is guarded against that.
 */
#include "QuillmoorKit/Snapshots/SnapshotTimeline.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace qm::SnapshotTimeline {

// Equal dates are settled by id text, so the order doesn't depend on how the snapshots were passed
// in.
bool isAbove(const VMSnapshot& a, const VMSnapshot& b)
{
    if (a.createdAt != b.createdAt)
        return a.createdAt > b.createdAt;
    return a.id.text() > b.id.text();
}

std::vector<SnapshotTimelineRow> rows(
    const std::vector<VMSnapshot>& snapshots, const std::optional<UUID>& currentParent)
{
    std::unordered_map<UUID, const VMSnapshot*> index;
    for (const auto& snapshot : snapshots)
        index.emplace(snapshot.id, &snapshot);
    auto usableParent = [&](const VMSnapshot& snapshot) -> const VMSnapshot* {
        // A snapshot that names itself or an unknown parent is treated as having none.
        if (!snapshot.parentID || *snapshot.parentID == snapshot.id)
            return nullptr;
        auto found = index.find(*snapshot.parentID);
        return found == index.end() ? nullptr : found->second;
    };

    std::unordered_map<UUID, int> lanes;
    std::unordered_set<UUID> currentLine;
    if (currentParent) {
        auto found = index.find(*currentParent);
        // Stops at a snapshot already in the line, or a loop of parents would never end.
        for (const VMSnapshot* walk = found == index.end() ? nullptr : found->second;
             walk && !currentLine.contains(walk->id); walk = usableParent(*walk)) {
            currentLine.insert(walk->id);
            lanes[walk->id] = 0;
        }
    }

    std::vector<const VMSnapshot*> ordered;
    for (const auto& snapshot : snapshots)
        ordered.push_back(&snapshot);
    std::stable_sort(ordered.begin(), ordered.end(), [](auto* a, auto* b) { return isAbove(*a, *b); });

    std::unordered_set<UUID> parentsInUse;
    for (const auto& snapshot : snapshots)
        if (auto* parent = usableParent(snapshot))
            parentsInUse.insert(parent->id);

    // Lane 0 is reserved only if there is a current line.
    int nextLane = currentLine.empty() ? 0 : 1;
    for (auto* tip : ordered) {
        // Lanes start at tips, snapshots no other one follows, and run down to the first ancestor
        // that has a lane. With A, B, C current and D also following A, D gets lane 1 and its
        // parent lane is 0.
        if (parentsInUse.contains(tip->id) || lanes.contains(tip->id))
            continue;
        int lane = nextLane++;
        std::unordered_set<UUID> visited;
        for (const VMSnapshot* walk = tip; walk && !lanes.contains(walk->id) && !visited.contains(walk->id);
             walk = usableParent(*walk)) {
            visited.insert(walk->id);
            lanes[walk->id] = lane;
        }
    }
    // Whatever is left has a child yet no tip above it, so it is part of a loop; each gets its own
    // lane.
    for (auto* snapshot : ordered)
        if (!lanes.contains(snapshot->id))
            lanes[snapshot->id] = nextLane++;

    std::vector<SnapshotTimelineRow> result;
    for (auto* snapshot : ordered) {
        SnapshotTimelineRow row { *snapshot, lanes[snapshot->id], std::nullopt, currentLine.contains(snapshot->id),
            currentParent && snapshot->id == *currentParent };
        if (auto* parent = usableParent(*snapshot))
            row.parentLane = lanes[parent->id];
        result.push_back(std::move(row));
    }
    return result;
}

std::pair<SnapshotGutter, std::vector<SnapshotGutter>> gutters(
    const std::vector<SnapshotTimelineRow>& rows, bool showsNow)
{
    std::vector<SnapshotGutter> result;
    for (const auto& row : rows)
        result.emplace_back(row.lane);
    std::unordered_map<UUID, size_t> index;
    for (size_t i = 0; i < rows.size(); ++i)
        index.emplace(rows[i].snapshot.id, i);

    for (size_t d = 0; d < rows.size(); ++d) {
        if (!rows[d].snapshot.parentID)
            continue;
        auto found = index.find(*rows[d].snapshot.parentID);
        // A parent that isn't listed below its child gets no line.
        if (found == index.end() || found->second <= d)
            continue;
        size_t p = found->second;
        int lane = rows[d].lane;
        result[d].down = true;
        // A child in row 0, lane 1, with its parent in row 3, lane 0, passes through rows 1 and 2
        // and joins at row 3.
        for (size_t between = d + 1; between < p; ++between)
            result[between].through.insert(lane);
        if (rows[p].lane == lane)
            result[p].up = true;
        else
            result[p].joins.insert(lane);
    }

    SnapshotGutter now(0);
    if (showsNow) {
        auto current = std::find_if(rows.begin(), rows.end(), [](const auto& row) { return row.isCurrentParent; });
        if (current != rows.end()) {
            size_t at = size_t(current - rows.begin());
            // The line from "now" runs down lane 0 past every row above the current parent.
            for (size_t above = 0; above < at; ++above)
                result[above].through.insert(0);
            if (rows[at].lane == 0)
                result[at].up = true;
            else
                result[at].joins.insert(0);
            now.down = true;
        }
    }
    return { now, result };
}

}
