#include "QuillmoorKit/Shelf/SnapshotViews.h"

#include "Platform/Text/Text.h"
#include "QuillmoorKit/Rules/VMFormat.h"

#include <algorithm>

namespace qm::SnapshotViews {

int maxLane(const std::vector<SnapshotTimelineRow>& rows)
{
    int most = 0;
    for (const auto& row : rows)
        most = std::max(most, row.lane);
    return most;
}

double gutterWidth(int maxLane)
{
    return (std::max(maxLane, 0) + 1) * laneWidth;
}

double textStart(int maxLane)
{
    return gutterWidth(maxLane) + textGap;
}

Node node(const SnapshotTimelineRow& row)
{
    return row.isCurrentParent ? Node::current : Node::snapshot;
}

double nodeRadius(Node node)
{
    return node == Node::snapshot ? 4 : 5;
}

GutterShape shape(const SnapshotGutter& gutter, double height)
{
    auto laneX = [](int lane) { return (lane + 0.5) * laneWidth; };
    double middle = height / 2;
    double x = laneX(gutter.lane);
    GutterShape result;
    for (int lane : gutter.through)
        result.lines.push_back({ { laneX(lane), 0 }, { laneX(lane), height } });
    if (gutter.up)
        result.lines.push_back({ { x, 0 }, { x, middle } });
    if (gutter.down)
        result.lines.push_back({ { x, middle }, { x, height } });
    for (int lane : gutter.joins)
        result.curves.push_back({ { laneX(lane), 0 }, { laneX(lane), middle }, { x, middle } });
    result.node = { x, middle };
    return result;
}

std::string nowStatus(VMState state, bool hasSavedState)
{
    if (state == VMState::paused)
        return "Paused";
    if (state != VMState::stopped && state != VMState::error)
        return "Running";
    return hasSavedState ? "Suspended" : "Current state";
}

std::string emptyText(bool showsNow, bool volumeClones)
{
    if (!showsNow)
        return "No snapshots.";
    return volumeClones ? "Take a snapshot before trying something risky. It's instant and takes no space until the VM "
                          "changes."
                        : "Take a snapshot before trying something risky. This disk can't share blocks, so it's a "
                          "full copy of the VM.";
}

std::string detailText(const VMSnapshot& snapshot, std::optional<int64_t> size, const char* locale)
{
    auto text = Text::abbreviatedDateShortTime(snapshot.createdAt, locale);
    if (size)
        text += VMFormat::separator + (*size >= 1'000'000 ? VMFormat::bytes(*size) : std::string("No extra space"));
    return text;
}

std::string accessibilityText(const SnapshotTimelineRow& row, const char* locale)
{
    auto text = row.snapshot.name + ", " + Text::abbreviatedDateShortTime(row.snapshot.createdAt, locale);
    if (row.snapshot.includesRunningState)
        text += ", includes running state";
    if (row.isCurrentParent)
        text += ", current";
    return text;
}

std::string actionsLabel(const VMSnapshot& snapshot)
{
    return "Actions for " + snapshot.name;
}

std::string loadKey(const std::filesystem::path& bundle, const UUID& id, const std::map<UUID, int64_t>& revisions)
{
    auto found = revisions.find(id);
    return bundle.string() + "#" + std::to_string(found == revisions.end() ? 0 : found->second);
}

std::vector<RowAction> rowActions(bool canRestore, bool busy)
{
    return {
        { RowActionKind::restore, "Restore\u2026", canRestore },
        { RowActionKind::newVM, "New VM from Snapshot", !busy },
        { RowActionKind::separator, "", true },
        { RowActionKind::rename, "Rename\u2026", true },
        { RowActionKind::remove, "Delete\u2026", !busy },
    };
}

bool canCommitRename(const std::string& text)
{
    return !Text::trimmed(std::string_view(text), Text::spacesAndTabs).empty();
}

TakeSnapshotButton takeSnapshotButton(const std::optional<std::string>& reason, VMState state)
{
    if (reason)
        return { false, *reason };
    bool live = state != VMState::stopped && state != VMState::error;
    return { true, live ? "Take Snapshot (Ctrl+Shift+S) \u00B7 Pauses briefly" : "Take Snapshot (Ctrl+Shift+S)" };
}

std::string keepText(int64_t keep)
{
    return "Keep " + std::to_string(keep);
}

PolicyRow policyRow(const std::optional<VMConfig>& config, bool isDisposable, std::optional<bool> volumeClones)
{
    PolicyRow row;
    if (config) {
        row.automatic = config->snapshotPolicy.automaticBeforeStart;
        row.keep = config->snapshotPolicy.keep;
    }
    row.enabled = config.has_value() && !isDisposable;
    row.showsStepper = row.automatic;
    row.showsFullCopyNote = row.automatic && volumeClones == false;
    row.keepText = keepText(row.keep);
    return row;
}

std::optional<VMConfig> settingAutomatic(const std::optional<VMConfig>& config, bool on)
{
    if (!config)
        return std::nullopt;
    auto changed = *config;
    changed.snapshotPolicy = SnapshotPolicy::make(on, config->snapshotPolicy.keep);
    return changed;
}

std::optional<VMConfig> settingKeep(const std::optional<VMConfig>& config, int64_t keep)
{
    if (!config)
        return std::nullopt;
    auto changed = *config;
    changed.snapshotPolicy = SnapshotPolicy::make(true, keep);
    return changed;
}

std::vector<UUID> withSnapshots(
    const std::vector<GatherEntry>& items, const std::function<bool(const std::filesystem::path&)>& hasSnapshots)
{
    std::vector<UUID> result;
    for (const auto& item : items)
        if (item.readable && hasSnapshots(item.bundle.url()))
            result.push_back(item.id);
    return result;
}

}
