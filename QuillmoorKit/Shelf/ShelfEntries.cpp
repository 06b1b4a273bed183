#include "QuillmoorKit/Shelf/ShelfEntries.h"

#include "Platform/Text/Text.h"
#include "QuillmoorKit/Configuration/VMSupport.h"
#include "QuillmoorKit/Importers/VMImporter.h"
#include "QuillmoorKit/Library/Tags.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace qm {

namespace {

    bool runs(VMState state)
    {
        return state != VMState::stopped && state != VMState::error;
    }

    bool carries(const std::vector<std::string>& tags, const std::string& tag)
    {
        auto key = Text::lowercased(tag);
        return std::any_of(tags.begin(), tags.end(), [&](const std::string& t) { return Text::lowercased(t) == key; });
    }

}

ShelfItem ShelfEntries::shelfItem(const VMItem& item)
{
    if (const auto& config = item.config()) {
        auto row = ShelfItem::forVM(*config, runs(item.runner()->state()), item.allocatedBytes());
        row.id = item.id();
        return row;
    }
    auto name = item.name();
    return { item.id(), name, GuestOS::linux, false, std::nullopt, Date {}, item.allocatedBytes(), name, false };
}

ShelfItem ShelfEntries::shelfItem(const RemoteMachine& machine)
{
    return ShelfItem::forRemote(
        machine.id, machine.name, machine.createdAt, machine.lastConnectedAt, machine.searchText());
}

bool ShelfEntries::selects(
    const VMItem& item, ShelfFilter filter, const std::optional<std::string>& tag, std::string_view search)
{
    if (tag && !(item.config() && carries(item.config()->tags, *tag)))
        return false;
    return ShelfQuery::keeps(shelfItem(item), filter, search);
}

std::vector<ShelfEntry> ShelfEntries::entries(const std::vector<std::shared_ptr<VMItem>>& items,
    const std::vector<RemoteMachine>& machines, ShelfFilter filter, const std::optional<std::string>& tag,
    std::string_view search, ShelfSort sort)
{
    std::map<UUID, ShelfEntry> map;
    std::vector<ShelfItem> rows;
    for (const auto& item : items) {
        // The first of two items with one id keeps its place in the map.
        map.try_emplace(item->id(), ShelfEntry { item, std::nullopt });
        if (tag && !(item->config() && carries(item->config()->tags, *tag)))
            continue;
        rows.push_back(shelfItem(*item));
    }
    for (const auto& machine : machines) {
        if (tag && !carries(machine.tags, *tag))
            continue;
        map.insert_or_assign(machine.id, ShelfEntry { nullptr, machine });
        rows.push_back(shelfItem(machine));
    }
    std::vector<ShelfEntry> result;
    std::set<UUID> shown;
    for (const auto& row : ShelfQuery::apply(rows, filter, search, sort)) {
        auto found = map.find(row.id);
        if (found != map.end() && shown.insert(row.id).second)
            result.push_back(found->second);
    }
    return result;
}

ShelfContent ShelfEntries::content(size_t vmCount, size_t machineCount, size_t entryCount, ShelfFilter filter,
    const std::optional<std::string>& tag, std::string_view search)
{
    using Kind = ShelfContent::Kind;
    if (vmCount == 0 && machineCount == 0)
        return { Kind::emptyShelf, {}, {} };
    if (entryCount > 0)
        return { Kind::entries, {}, {} };
    if (!search.empty())
        return { Kind::searchEmpty, std::string(search), "magnifyingglass" };
    if (tag)
        return { Kind::tagEmpty, "No VMs Tagged \u201C" + *tag + "\u201D", "tag" };
    static const std::map<ShelfFilter, const char*> titles { { ShelfFilter::all, "No VMs" },
        { ShelfFilter::running, "Nothing Running" }, { ShelfFilter::macOS, "No macOS VMs" },
        { ShelfFilter::linux, "No Linux VMs" }, { ShelfFilter::windows, "No Windows VMs" },
        { ShelfFilter::remote, "No Remote Machines" } };
    return { Kind::filterEmpty, titles.at(filter), std::string(systemImage(filter)) };
}

EmptyShelfOffer ShelfEntries::emptyShelfOffer(CPUArch hostArch, bool windowsUnavailable)
{
    bool macOS = VMSupport::hostRunsMacOS(hostArch);
    return { macOS ? "Linux is ready in about a minute, macOS in about ten." : "Linux is ready in about a minute.",
        macOS, !windowsUnavailable };
}

int ShelfEntries::gridColumns(double width, double minimumWidth, double spacing)
{
    double columns = std::floor((width - spacing) / (minimumWidth + spacing));
    if (!std::isfinite(columns) || columns < 2)
        return 1;
    return static_cast<int>(std::min(columns, 1000.0));
}

std::optional<size_t> ShelfEntries::moveSelection(size_t count, std::optional<size_t> selected, long offset)
{
    if (count == 0)
        return std::nullopt;
    if (!selected || *selected >= count)
        return 0;
    long target = static_cast<long>(*selected) + offset;
    return static_cast<size_t>(std::clamp(target, 0L, static_cast<long>(count) - 1));
}

std::vector<std::filesystem::path> ShelfEntries::importableDrops(const std::vector<std::filesystem::path>& urls)
{
    std::vector<std::filesystem::path> kept;
    for (const auto& url : urls)
        if (VMImporter::format(url))
            kept.push_back(url);
    return kept;
}

}
