#include "QuillmoorKit/Library/ShelfQuery.h"

#include "Platform/Text/Text.h"

#include <algorithm>

namespace qm {

namespace {

    struct FilterRow {
        ShelfFilter filter;
        std::string_view raw, title, image;
    };
    constexpr std::array<FilterRow, 6> filterRows { {
        { ShelfFilter::all, "all", "All", "square.grid.2x2" },
        { ShelfFilter::running, "running", "Running", "play.circle" },
        { ShelfFilter::macOS, "macOS", "macOS", "apple.logo" },
        { ShelfFilter::linux, "linux", "Linux", "terminal" },
        { ShelfFilter::windows, "windows", "Windows", "pc" },
        { ShelfFilter::remote, "remote", "Remote", "cloud" },
    } };

    struct SortRow {
        ShelfSort sort;
        std::string_view raw, title;
    };
    constexpr std::array<SortRow, 3> sortRows { {
        { ShelfSort::name, "name", "Name" },
        { ShelfSort::lastUsed, "lastUsed", "Last Used" },
        { ShelfSort::size, "size", "Size" },
    } };

    bool byName(const ShelfItem& a, const ShelfItem& b)
    {
        int order = Text::localizedStandardCompare(a.name, b.name);
        if (order != 0)
            return order < 0;
        return a.id.text() < b.id.text();
    }

}

std::string_view toString(ShelfFilter filter)
{
    return filterRows[size_t(filter)].raw;
}

std::string_view toString(ShelfSort sort)
{
    return sortRows[size_t(sort)].raw;
}

std::optional<ShelfFilter> shelfFilterFromString(std::string_view text)
{
    for (const auto& row : filterRows)
        if (row.raw == text)
            return row.filter;
    return std::nullopt;
}

std::optional<ShelfSort> shelfSortFromString(std::string_view text)
{
    for (const auto& row : sortRows)
        if (row.raw == text)
            return row.sort;
    return std::nullopt;
}

std::string_view title(ShelfFilter filter)
{
    return filterRows[size_t(filter)].title;
}

std::string_view systemImage(ShelfFilter filter)
{
    return filterRows[size_t(filter)].image;
}

bool admits(ShelfFilter filter, const ShelfItem& item)
{
    switch (filter) {
    case ShelfFilter::all:
        return true;
    case ShelfFilter::running:
        return item.isActive;
    case ShelfFilter::macOS:
        return !item.isRemote && item.guest == GuestOS::macOS;
    case ShelfFilter::linux:
        return !item.isRemote && item.guest == GuestOS::linux;
    case ShelfFilter::windows:
        return !item.isRemote && item.guest == GuestOS::windows;
    case ShelfFilter::remote:
        return item.isRemote;
    }
    return false;
}

std::string_view title(ShelfSort sort)
{
    return sortRows[size_t(sort)].title;
}

bool areInOrder(ShelfSort sort, const ShelfItem& a, const ShelfItem& b)
{
    switch (sort) {
    case ShelfSort::name:
        break;
    case ShelfSort::lastUsed: {
        auto keyA = a.lastRunAt.value_or(a.createdAt), keyB = b.lastRunAt.value_or(b.createdAt);
        if (keyA != keyB)
            return keyA > keyB;
        break;
    }
    case ShelfSort::size:
        if (a.allocatedBytes != b.allocatedBytes)
            return a.allocatedBytes > b.allocatedBytes;
        break;
    }
    return byName(a, b);
}

namespace {

    bool keepsFor(const ShelfItem& item, ShelfFilter filter, const std::vector<std::string>& words)
    {
        if (!admits(filter, item))
            return false;
        return std::all_of(words.begin(), words.end(), [&](const std::string& word) {
            return Text::containsIgnoringCaseAndDiacritics(item.searchText, word)
                || Text::containsIgnoringCaseAndDiacritics(item.name, word);
        });
    }

}

bool ShelfQuery::keeps(const ShelfItem& item, ShelfFilter filter, std::string_view searchText)
{
    return keepsFor(item, filter, Text::splitOnWhitespace(searchText));
}

std::vector<ShelfItem> ShelfQuery::apply(
    const std::vector<ShelfItem>& items, ShelfFilter filter, std::string_view searchText, ShelfSort sort)
{
    auto words = Text::splitOnWhitespace(searchText);
    std::vector<ShelfItem> kept;
    for (const auto& item : items)
        if (keepsFor(item, filter, words))
            kept.push_back(item);
    std::stable_sort(
        kept.begin(), kept.end(), [sort](const ShelfItem& a, const ShelfItem& b) { return areInOrder(sort, a, b); });
    return kept;
}

}
