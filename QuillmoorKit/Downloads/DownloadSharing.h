/*
 * Keeps a list of waiters per URL and a reverse map from waiter id to URL, so that many requests
 * for one address share a single transfer. The first join tells the caller to start it, leave
 * reports when the last waiter has gone, and finish hands over everyone still waiting. The two
 * maps change together, and a URL whose list has emptied is dropped, so finding a URL means
 * somebody waits for it.
 */
#pragma once

#include "Platform/Core/UUID.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm {

// Who waits for each remote URL's one transfer, in the order they joined. Not thread-safe: its
// owner guards it.
template <typename Waiter> struct DownloadSharing {
    enum class Join { start, joined };
    struct Left {
        Waiter waiter;
        std::string url;
        bool isLast;
    };

    std::map<std::string, std::vector<std::pair<UUID, Waiter>>> waitersByURL;
    std::map<UUID, std::string> owner;

    Join join(const std::string& url, const UUID& id, Waiter waiter)
    {
        owner[id] = url;
        auto found = waitersByURL.find(url);
        if (found != waitersByURL.end()) {
            found->second.emplace_back(id, std::move(waiter));
            return Join::joined;
        }
        waitersByURL[url].emplace_back(id, std::move(waiter));
        return Join::start;
    }

    std::optional<Left> leave(const UUID& id)
    {
        auto owned = owner.find(id);
        if (owned == owner.end())
            return std::nullopt;
        // Copied before the erase, which destroys the string it comes from.
        auto url = owned->second;
        owner.erase(owned);
        auto list = waitersByURL.find(url);
        if (list == waitersByURL.end())
            return std::nullopt;
        auto& pairs = list->second;
        for (auto it = pairs.begin(); it != pairs.end(); ++it) {
            if (it->first != id)
                continue;
            // The waiter is moved out first, as erasing the pair destroys it. With two waiters,
            // the first to leave gets isLast false, the second true.
            Left left { std::move(it->second), url, false };
            pairs.erase(it);
            if (pairs.empty()) {
                waitersByURL.erase(list);
                left.isLast = true;
            }
            return left;
        }
        return std::nullopt;
    }

    std::vector<Waiter> finish(const std::string& url)
    {
        std::vector<Waiter> waiters;
        auto list = waitersByURL.find(url);
        if (list == waitersByURL.end())
            return waiters;
        for (auto& [id, waiter] : list->second) {
            owner.erase(id);
            waiters.push_back(std::move(waiter));
        }
        // From here the URL is unknown again, so the next join for it returns start.
        waitersByURL.erase(list);
        return waiters;
    }

    std::vector<Waiter> waiters(const std::string& url) const
    {
        std::vector<Waiter> result;
        if (auto list = waitersByURL.find(url); list != waitersByURL.end())
            for (auto& [id, waiter] : list->second)
                result.push_back(waiter);
        return result;
    }
};

}
