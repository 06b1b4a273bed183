#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qm::Text {

// Bytes whose plain byte order is localizedStandardCompare's order, so that sorting many texts makes
// each text's key once instead of comparing through the collator at every step.
std::string localizedStandardSortKey(std::string_view text);

// The keys of texts sorted before, kept for sorts that see the same names again (a list asked for
// over and over). For one thread.
class LocalizedSortKeys {
public:
    const std::string& keyFor(const std::string& text)
    {
        auto found = m_keys.find(text);
        if (found == m_keys.end())
            found = m_keys.emplace(text, localizedStandardSortKey(text)).first;
        return found->second;
    }
    // Forgets every key once there are many more than the last sort needed; the next sort
    // makes its own again.
    void trim(size_t needed)
    {
        if (m_keys.size() > 2 * needed + 64)
            m_keys.clear();
    }

private:
    std::unordered_map<std::string, std::string> m_keys;
};

namespace detail {
    // Sorts `items` stably by `keyOf(item)`, a key or a pointer to one.
    template <typename T, typename KeyOf> void sortByKeys(std::vector<T>& items, KeyOf keyOf)
    {
        using Key = decltype(keyOf(items.front()));
        std::vector<std::pair<Key, size_t>> keys;
        keys.reserve(items.size());
        for (size_t i = 0; i < items.size(); ++i)
            keys.emplace_back(keyOf(items[i]), i);
        // Equal keys are identical names; their positions keep them in their old order.
        std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
            if constexpr (std::is_pointer_v<Key>)
                return std::tie(*a.first, a.second) < std::tie(*b.first, b.second);
            else
                return a < b;
        });
        std::vector<T> sorted;
        sorted.reserve(items.size());
        for (auto& key : keys)
            sorted.push_back(std::move(items[key.second]));
        items = std::move(sorted);
    }
}

// Sorts `items` stably in localizedStandardLess order of `name(item)`, one key per item.
template <typename T, typename Name> void sortLocalizedStandard(std::vector<T>& items, Name name)
{
    detail::sortByKeys(items, [&](const T& item) { return localizedStandardSortKey(name(item)); });
}

// The same order, with the keys kept in `keys`; `name(item)` gives a std::string.
template <typename T, typename Name>
void sortLocalizedStandard(std::vector<T>& items, Name name, LocalizedSortKeys& keys)
{
    detail::sortByKeys(items, [&](const T& item) { return &keys.keyFor(name(item)); });
    keys.trim(items.size());
}

}
