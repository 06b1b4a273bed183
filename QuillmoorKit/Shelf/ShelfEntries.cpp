/*
 * Builds the shelf's list from local VMs and remote machines, and answers small questions about
 * showing it. `entries` first copies each VM's facts with `orderFacts`, then `order` filters,
 * sorts and removes duplicates on those values alone, and returns indices that `entries` turns
 * back into items. VMs and machines share one index range, machines after VMs, so both sides must
 * use the same VM count. `selects` asks about one VM through `ShelfQuery::keeps` instead.
 */
#include "QuillmoorKit/Shelf/ShelfEntries.h"

#include "Platform/Text/Text.h"
#include "QuillmoorKit/Configuration/VMSupport.h"
#include "QuillmoorKit/Importers/VMImporter.h"
#include "QuillmoorKit/Library/Tags.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace qm {

namespace {

    // Every state but stopped and error counts as active, so a state added later does too unless
    // it is named here.
    bool runs(VMState state)
    {
        return state != VMState::stopped && state != VMState::error;
    }

    // Compares whole tags in lower case: "Work" matches "work" but not "workshop".
    bool carries(const std::vector<std::string>& tags, const std::string& tag)
    {
        auto key = Text::lowercased(tag);
        return std::any_of(tags.begin(), tags.end(), [&](const std::string& t) { return Text::lowercased(t) == key; });
    }

}

namespace {

    // Without a search, the search text is left out: joining it for a library's worth of VMs was
    // most of a reload.
    ShelfItem shelfItemOf(const ShelfOrderFacts& facts, bool searched = true)
    {
        // This branch leaves the search text empty, so it is only right when no search words will
        // be tested against the row.
        if (const auto& config = facts.config; config && !searched)
            return { facts.id, config->spec.name, config->spec.guest, facts.isActive, config->lastRunAt,
                config->createdAt, facts.allocatedBytes, {}, false };
        if (const auto& config = facts.config) {
            auto row = ShelfItem::forVM(*config, facts.isActive, facts.allocatedBytes);
            // `order` looks its owners up by the id in the facts, so the row must carry that same
            // id; a different one would make `owner.at` throw.
            row.id = facts.id;
            return row;
        }
        // Without a configuration the row is inactive whatever `isActive` says, and only the name
        // can be searched.
        return { facts.id, facts.name, GuestOS::linux, false, std::nullopt, Date {}, facts.allocatedBytes, facts.name,
            false };
    }

}

ShelfOrderFacts ShelfEntries::orderFacts(const VMItem& item)
{
    ShelfOrderFacts facts { item.id(), item.config(), runs(item.runner()->state()), item.allocatedBytes(), {} };
    if (!facts.config)
        facts.name = item.name();
    return facts;
}

ShelfItem ShelfEntries::shelfItem(const VMItem& item)
{
    return shelfItemOf(orderFacts(item));
}

ShelfItem ShelfEntries::shelfItem(const RemoteMachine& machine)
{
    return ShelfItem::forRemote(
        machine.id, machine.name, machine.createdAt, machine.lastConnectedAt, machine.searchText());
}

bool ShelfEntries::selects(
    const VMItem& item, ShelfFilter filter, const std::optional<std::string>& tag, std::string_view search)
{
    // A VM without a configuration has no tags, so any selected tag leaves it out.
    if (tag && !(item.config() && carries(item.config()->tags, *tag)))
        return false;
    return ShelfQuery::keeps(shelfItem(item), filter, search);
}

std::vector<ShelfEntry> ShelfEntries::entries(const std::vector<std::shared_ptr<VMItem>>& items,
    const std::vector<RemoteMachine>& machines, ShelfFilter filter, const std::optional<std::string>& tag,
    std::string_view search, ShelfSort sort)
{
    std::vector<ShelfOrderFacts> facts;
    facts.reserve(items.size());
    for (const auto& item : items)
        facts.push_back(orderFacts(*item));
    std::vector<ShelfEntry> result;
    // With 3 VMs, index 2 is the last VM and index 3 is `machines[0]`. Each machine entry holds
    // its own copy, so it doesn't depend on the caller's vector.
    for (auto index : order(facts, machines, filter, tag, search, sort))
        result.push_back(index < items.size()
                ? ShelfEntry { items[index], nullptr }
                : ShelfEntry { nullptr, std::make_shared<const RemoteMachine>(machines[index - items.size()]) });
    return result;
}

std::vector<size_t> ShelfEntries::order(const std::vector<ShelfOrderFacts>& vms,
    const std::vector<RemoteMachine>& machines, ShelfFilter filter, const std::optional<std::string>& tag,
    std::string_view search, ShelfSort sort, Text::LocalizedSortKeys* keys)
{
    // Which entry shows an id: the first VM with it, unless a machine the tag selects has it too.
    std::unordered_map<UUID, size_t> owner;
    owner.reserve(vms.size() + machines.size());
    struct Row {
        ShelfItem item;
        size_t index;
        // Not owned: points into the caller's `keys` or into `ownKeys` below, and must stay valid
        // until the sort is done.
        const std::string* key = nullptr;
    };
    std::vector<Row> rows;
    rows.reserve(vms.size() + machines.size());
    const auto words = Text::splitOnWhitespace(search);
    auto keep = [&](ShelfItem item, size_t index) {
        if (!admits(filter, item))
            return;
        // Every word must be found, each in the search text or in the name, in any order. With no
        // words the loop does nothing and the row stays.
        for (const auto& word : words)
            if (!Text::containsIgnoringCaseAndDiacritics(item.searchText, word)
                && !Text::containsIgnoringCaseAndDiacritics(item.name, word))
                return;
        rows.push_back({ std::move(item), index });
    };
    for (size_t i = 0; i < vms.size(); ++i) {
        owner.try_emplace(vms[i].id, i);
        if (tag && !(vms[i].config && carries(vms[i].config->tags, *tag)))
            continue;
        keep(shelfItemOf(vms[i], !words.empty()), i);
    }
    for (size_t i = 0; i < machines.size(); ++i) {
        if (tag && !carries(machines[i].tags, *tag))
            continue;
        owner.insert_or_assign(machines[i].id, vms.size() + i);
        keep(shelfItem(machines[i]), vms.size() + i);
    }
    // The names' keys order as `areInOrder` does, so each name goes through the collator once, not
    // at every comparison; equal keys are equal names, which the ids order.
    std::vector<std::string> ownKeys;
    // The rows keep pointers to the elements, so the vector must not grow past this reservation: a
    // reallocation would leave the earlier pointers dangling.
    if (!keys)
        ownKeys.reserve(rows.size());
    for (auto& row : rows)
        row.key = keys ? &keys->keyFor(row.item.name)
                       : &ownKeys.emplace_back(Text::localizedStandardSortKey(row.item.name));
    auto byName = [](const Row& a, const Row& b) {
        if (int order = a.key->compare(*b.key); order != 0)
            return order < 0;
        return a.item.id.text() < b.item.id.text();
    };
    // Last used puts the newest first, with the creation date standing in for a VM that never ran;
    // size puts the largest first. Ties in either fall through to the name and then the id, and
    // rows equal even there keep their input order.
    std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
        switch (sort) {
        case ShelfSort::name:
            break;
        case ShelfSort::lastUsed: {
            auto keyA = a.item.lastRunAt.value_or(a.item.createdAt), keyB = b.item.lastRunAt.value_or(b.item.createdAt);
            if (keyA != keyB)
                return keyA > keyB;
            break;
        }
        case ShelfSort::size:
            if (a.item.allocatedBytes != b.item.allocatedBytes)
                return a.item.allocatedBytes > b.item.allocatedBytes;
            break;
        }
        return byName(a, b);
    });
    // Trimming waits until the sort is over, since the comparisons read the cached keys through
    // the rows' pointers.
    if (keys)
        keys->trim(rows.size());
    std::vector<size_t> result;
    result.reserve(rows.size());
    std::unordered_set<UUID> shown;
    shown.reserve(rows.size());
    // An id is listed once, at the place of its first sorted row, and `owner` decides which entry
    // stands there. If VMs 0 and 2 share an id and no machine has it, the result holds 0 once.
    for (const auto& row : rows)
        if (shown.insert(row.item.id).second)
            result.push_back(owner.at(row.item.id));
    return result;
}

ShelfContent ShelfEntries::content(size_t vmCount, size_t machineCount, size_t entryCount, ShelfFilter filter,
    const std::optional<std::string>& tag, std::string_view search)
{
    using Kind = ShelfContent::Kind;
    // Tested before the search and the tag, so a library with nothing in it offers the empty shelf
    // even while text is typed.
    if (vmCount == 0 && machineCount == 0)
        return { Kind::emptyShelf, {}, {} };
    if (entryCount > 0)
        return { Kind::entries, {}, {} };
    if (!search.empty())
        return { Kind::searchEmpty, std::string(search), "magnifyingglass" };
    if (tag)
        return { Kind::tagEmpty, "No VMs Tagged \u201C" + *tag + "\u201D", "tag" };
    // `at` throws for a filter missing from this table, so a new filter needs a title here.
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
    // n columns need n tiles and n + 1 gaps. A width of 960 with the defaults gives (960 - 16) /
    // 236 = 4, and 4 × 220 + 5 × 16 is 960 again.
    double columns = std::floor((width - spacing) / (minimumWidth + spacing));
    // Also catches the infinity or NaN that a zero divisor gives. The cap of 1000 below keeps the
    // conversion to int in range.
    if (!std::isfinite(columns) || columns < 2)
        return 1;
    return static_cast<int>(std::min(columns, 1000.0));
}

std::optional<size_t> ShelfEntries::moveSelection(size_t count, std::optional<size_t> selected, long offset)
{
    if (count == 0)
        return std::nullopt;
    // An index left over from a longer list counts as no selection.
    if (!selected || *selected >= count)
        return 0;
    // Signed, so that moving up from the first entry gives a negative number to clamp and doesn't
    // wrap around. Of 5 entries, 3 moved by 4 is 7, which becomes 4.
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
