#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::Text {

// Bytes whose plain byte order is localizedStandardCompare's order, so that sorting many texts makes
// each text's key once instead of comparing through the collator at every step.
std::string localizedStandardSortKey(std::string_view text);

// Sorts `items` stably in localizedStandardLess order of `name(item)`, one key per item.
template <typename T, typename Name> void sortLocalizedStandard(std::vector<T>& items, Name name)
{
    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        keys.emplace_back(localizedStandardSortKey(name(items[i])), i);
    // Equal keys are identical names; their positions keep them in their old order.
    std::sort(keys.begin(), keys.end());
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (auto& key : keys)
        sorted.push_back(std::move(items[key.second]));
    items = std::move(sorted);
}

}
