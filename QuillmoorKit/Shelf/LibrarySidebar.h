#pragma once

#include "QuillmoorKit/Library/ShelfQuery.h"
#include "QuillmoorKit/Library/Tags.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachine.h"
#include "QuillmoorKit/Shell/ShellPreferences.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qm {

// What the library window's sidebar has selected.
struct SidebarItem {
    enum class Kind { shelf, downloads, snapshots, tag, storage };
    Kind kind = Kind::shelf;
    ShelfFilter filter = ShelfFilter::all; // shelf
    std::string tag; // tag, compared exactly

    static SidebarItem shelf(ShelfFilter filter) { return { Kind::shelf, filter, {} }; }
    static SidebarItem downloads() { return { Kind::downloads, ShelfFilter::all, {} }; }
    static SidebarItem snapshots() { return { Kind::snapshots, ShelfFilter::all, {} }; }
    static SidebarItem storage() { return { Kind::storage, ShelfFilter::all, {} }; }
    static SidebarItem forTag(std::string tag) { return { Kind::tag, ShelfFilter::all, std::move(tag) }; }

    bool operator==(const SidebarItem&) const = default;
};

// Anything but "list" reads as the grid.
ShelfLayout shelfLayoutFromString(std::string_view text);
std::string_view title(ShelfLayout layout);

// One VM as the sidebar counts it.
struct SidebarCountedVM {
    bool active = false;
    // None when the configuration can't be read (counted as Linux).
    std::optional<GuestOS> guest;
};

namespace LibrarySidebar {

    inline constexpr const char* layoutKey = "library.layout";
    inline constexpr const char* sortKey = "library.sort";
    inline constexpr const char* showsInspectorKey = "library.showsInspector";

    // A filter other than `all` has a count only once it reaches 1.
    std::map<ShelfFilter, int64_t> counts(const std::vector<SidebarCountedVM>& vms, size_t remoteMachines);
    // Windows and Remote show only with a count or while selected; so does macOS on a host that
    // can't run macOS guests, so that a macOS VM brought in from elsewhere can still be found.
    std::vector<ShelfFilter> visibleFilters(
        const std::map<ShelfFilter, int64_t>& counts, const std::optional<SidebarItem>& selection, bool hostRunsMacOS);
    // The window title for a selection.
    std::string title(const std::optional<SidebarItem>& selection);
    std::string_view symbolName(ShelfFilter filter);
}

}
