#pragma once

#include "QuillmoorKit/Library/ShelfItem.h"

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace qm {

// The sidebar filter of the shelf. Raw values are stored in preferences.
enum class ShelfFilter { all, running, macOS, linux, windows, remote };
inline constexpr std::array<ShelfFilter, 6> allShelfFilters { ShelfFilter::all, ShelfFilter::running,
    ShelfFilter::macOS, ShelfFilter::linux, ShelfFilter::windows, ShelfFilter::remote };

// The order of the shelf.
enum class ShelfSort { name, lastUsed, size };
inline constexpr std::array<ShelfSort, 3> allShelfSorts { ShelfSort::name, ShelfSort::lastUsed, ShelfSort::size };

std::string_view toString(ShelfFilter filter);
std::string_view toString(ShelfSort sort);
// Exact raw values only.
std::optional<ShelfFilter> shelfFilterFromString(std::string_view text);
std::optional<ShelfSort> shelfSortFromString(std::string_view text);

std::string_view title(ShelfFilter filter);
std::string_view systemImage(ShelfFilter filter);
bool admits(ShelfFilter filter, const ShelfItem& item);

std::string_view title(ShelfSort sort);
// Whether `a` goes before `b`: a strict total order for items with different ids.
bool areInOrder(ShelfSort sort, const ShelfItem& a, const ShelfItem& b);

namespace ShelfQuery {

    // The items the filter admits and in which every word of the search is found (ignoring case
    // and diacritics), in the sort's order.
    std::vector<ShelfItem> apply(
        const std::vector<ShelfItem>& items, ShelfFilter filter, std::string_view searchText, ShelfSort sort);
    // Whether `apply` keeps the item.
    bool keeps(const ShelfItem& item, ShelfFilter filter, std::string_view searchText);

}

}
