#pragma once

#include "Platform/Core/UUID.h"
#include "QuillmoorKit/Bundles/VMBundle.h"
#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/Rules/VMState.h"
#include "QuillmoorKit/Snapshots/SnapshotTimeline.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// What the snapshot timeline, the inspector's Snapshots tab and the library-wide snapshot list
// show and allow; the views only draw it.
namespace qm::SnapshotViews {

// Timeline geometry, in points.
inline constexpr double laneWidth = 12;
inline constexpr double textGap = 8;
inline constexpr double lineWidth = 2;
inline constexpr double ringWidth = 1.5;
inline constexpr double nowRowHeight = 36;
inline constexpr double snapshotRowHeight = 40;

int maxLane(const std::vector<SnapshotTimelineRow>& rows);
double gutterWidth(int maxLane);
// Where the rows' text starts, so that all rows of a list line up.
double textStart(int maxLane);

enum class Node { now, current, snapshot };
Node node(const SnapshotTimelineRow& row);
double nodeRadius(Node node);

// The lines of one gutter, top edge at y = 0, as straight segments and quadratic curves.
struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};
struct GutterShape {
    struct Line {
        Point from, to;
        bool operator==(const Line&) const = default;
    };
    struct Curve {
        Point from, control, to;
        bool operator==(const Curve&) const = default;
    };
    std::vector<Line> lines;
    std::vector<Curve> curves;
    Point node;
};
GutterShape shape(const SnapshotGutter& gutter, double height);

// Texts of the timeline.
inline constexpr const char* nowTitle = "Now";
std::string nowStatus(VMState state, bool hasSavedState);
// A snapshot shares the disk's blocks only where the volume clones files; elsewhere it is a full
// copy, and the long text says so rather than promise an instant one.
std::string emptyText(bool showsNow, bool volumeClones = true);
// Date and time, then the size once measured. `locale` overrides the user's for tests.
std::string detailText(const VMSnapshot& snapshot, std::optional<int64_t> size, const char* locale = nullptr);
std::string accessibilityText(const SnapshotTimelineRow& row, const char* locale = nullptr);
inline constexpr const char* runningStateHelp = "Includes running state";
inline constexpr const char* automaticHelp = "Taken automatically before a start";
inline constexpr const char* automaticLabel = "Automatic";
inline constexpr const char* actionsHelp = "Snapshot Actions";
std::string actionsLabel(const VMSnapshot& snapshot);

// The timeline's load key: the bundle path and the VM's snapshot revision.
std::string loadKey(const std::filesystem::path& bundle, const UUID& id, const std::map<UUID, int64_t>& revisions);

// The actions of a row, in menu order; a separator has no title.
enum class RowActionKind { restore, newVM, separator, rename, remove };
struct RowAction {
    RowActionKind kind;
    std::string title;
    bool enabled = true;
    bool operator==(const RowAction&) const = default;
};
std::vector<RowAction> rowActions(bool canRestore, bool busy);

// Renaming: the alert's Rename button needs a name that isn't only spaces and tabs.
inline constexpr const char* renameTitle = "Rename Snapshot";
bool canCommitRename(const std::string& text);

// The Snapshots tab's "Take Snapshot" button: disabled with the reason as its tooltip, else the
// shortcut, and a note that a running VM pauses for a moment.
struct TakeSnapshotButton {
    bool enabled = false;
    std::string tooltip;
    bool operator==(const TakeSnapshotButton&) const = default;
};
TakeSnapshotButton takeSnapshotButton(const std::optional<std::string>& reason, VMState state);

// The automatic-snapshot row of the Snapshots tab.
inline constexpr const char* automaticTitle = "Before each start";
// Shown when automatic snapshots are on and the volume copies every snapshot in full.
inline constexpr const char* fullCopyNote
    = "Needs a disk that can share blocks between files (Btrfs, or XFS with reflink).";
struct PolicyRow {
    bool automatic = false;
    int64_t keep = 3;
    bool enabled = false;
    bool showsStepper = false;
    bool showsFullCopyNote = false;
    std::string keepText;
    bool operator==(const PolicyRow&) const = default;
};
// `volumeClones` is asked only while automatic snapshots are on; none when it can't be told.
PolicyRow policyRow(const std::optional<VMConfig>& config, bool isDisposable, std::optional<bool> volumeClones);
std::string keepText(int64_t keep);
// The configuration to save after the check box or the stepper changed, or none to save nothing.
std::optional<VMConfig> settingAutomatic(const std::optional<VMConfig>& config, bool on);
std::optional<VMConfig> settingKeep(const std::optional<VMConfig>& config, int64_t keep);

// The library-wide list.
inline constexpr const char* libraryEmptyTitle = "No Snapshots";
inline constexpr const char* libraryEmptySymbol = "clock.arrow.circlepath";
inline constexpr const char* libraryEmptyText = "Take one from a VM's Snapshots tab, or with Ctrl+Shift+S.";
inline constexpr double columnMaxWidth = 640;
inline constexpr double columnSpacing = 16;
inline constexpr double cardPadding = 12;
inline constexpr double cardRadius = 12;
// The package as the item holds it: copies share its path, a library's worth of which is costly
// to copy.
struct GatherEntry {
    UUID id;
    VMBundle bundle;
    bool readable = false;
};
// The VMs that get a card, in library order: readable ones for which `hasSnapshots` says yes.
std::vector<UUID> withSnapshots(
    const std::vector<GatherEntry>& items, const std::function<bool(const std::filesystem::path&)>& hasSnapshots);

}
