/*
 * Works out what the library sidebar shows: a count for each filter, which filters are listed, and
 * the window title. `counts` leaves out filters without a match, and `visibleFilters` relies on
 * that, taking the presence of a key as a reason to show an optional filter. The functions keep no
 * state, so they can be called again whenever the VMs or the selection change.
 */
#include "QuillmoorKit/Shelf/LibrarySidebar.h"

#include "Platform/Text/Text.h"

#include <algorithm>
#include <set>

namespace qm {

ShelfLayout shelfLayoutFromString(std::string_view text)
{
    return shelfLayout(text).value_or(ShelfLayout::grid);
}

std::string_view title(ShelfLayout layout)
{
    return layout == ShelfLayout::list ? "List" : "Grid";
}

// One VM can count under `all`, `running` and its guest system at once. A running macOS VM, a
// stopped Windows VM and an unreadable one, with 2 remote machines, give all 5, running 1, macOS
// 1, windows 1, linux 1 and remote 2.
std::map<ShelfFilter, int64_t> LibrarySidebar::counts(const std::vector<SidebarCountedVM>& vms, size_t remoteMachines)
{
    std::map<ShelfFilter, int64_t> result;
    result[ShelfFilter::all] = static_cast<int64_t>(vms.size());
    for (const auto& vm : vms) {
        if (vm.active)
            ++result[ShelfFilter::running];
        switch (vm.guest.value_or(GuestOS::linux)) {
        case GuestOS::macOS:
            ++result[ShelfFilter::macOS];
            break;
        case GuestOS::linux:
            ++result[ShelfFilter::linux];
            break;
        case GuestOS::windows:
            ++result[ShelfFilter::windows];
            break;
        default:
            break;
        }
    }
    // Guarded so that no `remote` key with a zero appears, which would make the filter visible.
    if (remoteMachines > 0) {
        result[ShelfFilter::all] += static_cast<int64_t>(remoteMachines);
        result[ShelfFilter::remote] = static_cast<int64_t>(remoteMachines);
    }
    return result;
}

std::vector<ShelfFilter> LibrarySidebar::visibleFilters(
    const std::map<ShelfFilter, int64_t>& counts, const std::optional<SidebarItem>& selection, bool hostRunsMacOS)
{
    std::vector<ShelfFilter> result;
    for (auto filter : allShelfFilters) {
        bool optional = filter == ShelfFilter::windows || filter == ShelfFilter::remote
            || (filter == ShelfFilter::macOS && !hostRunsMacOS);
        bool selected = selection && selection->kind == SidebarItem::Kind::shelf && selection->filter == filter;
        // A selected filter stays listed after its last VM is gone, so the selection keeps its
        // row. The result follows the order of `allShelfFilters`.
        if (!optional || counts.count(filter) || selected)
            result.push_back(filter);
    }
    return result;
}

std::string LibrarySidebar::title(const std::optional<SidebarItem>& selection)
{
    if (!selection)
        return "Quillmoor";
    switch (selection->kind) {
    case SidebarItem::Kind::shelf:
        return selection->filter == ShelfFilter::all ? "Quillmoor" : std::string(qm::title(selection->filter));
    case SidebarItem::Kind::tag:
        return selection->tag;
    case SidebarItem::Kind::downloads:
        return "Downloads";
    case SidebarItem::Kind::snapshots:
        return "Snapshots";
    case SidebarItem::Kind::storage:
        return "Storage";
    }
    return "Quillmoor";
}

std::string_view LibrarySidebar::symbolName(ShelfFilter filter)
{
    return systemImage(filter);
}

}
