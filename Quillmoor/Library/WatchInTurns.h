#pragma once

#include "QuillmoorKit/Runtime/VMItem.h"

#include <QObject>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace quillmoor {

// What is held for one VM, with the VM it was made for: a VM made after another went may take the
// gone one's address.
template <typename Held> struct WatchedItem {
    std::weak_ptr<const qm::VMItem> item;
    Held held;
    bool isFor(const std::shared_ptr<qm::VMItem>& other) const
    {
        return !item.owner_before(other) && !other.owner_before(item);
    }
};
template <typename Held> using WatchedItems = std::unordered_map<const qm::VMItem*, WatchedItem<Held>>;

// A library's worth of observers at once held the main thread for tens of milliseconds: what
// watches every VM keeps what it holds for the VMs still listed and watches at most `perTurn` new
// ones a turn. `watch(item)` gives what to hold for one. True when some are left for a later turn.
template <typename Held, typename Watch>
bool watchInTurns(
    const std::vector<std::shared_ptr<qm::VMItem>>& items, WatchedItems<Held>& watched, size_t perTurn, Watch watch)
{
    auto watching = [&](const std::shared_ptr<qm::VMItem>& item) {
        auto found = watched.find(item.get());
        return found != watched.end() && found->second.isFor(item) ? found : watched.end();
    };
    if (items.size() == watched.size()
        && std::all_of(items.begin(), items.end(), [&](const auto& item) { return watching(item) != watched.end(); }))
        return false;
    WatchedItems<Held> kept;
    kept.reserve(items.size());
    size_t added = 0;
    bool more = false;
    for (const auto& item : items) {
        auto found = watching(item);
        if (found != watched.end()) {
            kept.emplace(item.get(), std::move(found->second));
        } else if (added == perTurn) {
            more = true;
        } else {
            ++added;
            kept.emplace(item.get(), WatchedItem<Held> { item, watch(item) });
        }
    }
    watched = std::move(kept);
    return more;
}

// Watches the rest on the owner's next turns (`watchAgain` watches some and may ask again through
// `pending`), then `caughtUp` reads what changed while unwatched.
inline void watchRestLater(
    QObject* owner, bool& pending, std::function<void()> watchAgain, std::function<void()> caughtUp)
{
    if (pending)
        return;
    pending = true;
    QTimer::singleShot(0, owner, [&pending, watchAgain = std::move(watchAgain), caughtUp = std::move(caughtUp)] {
        pending = false;
        watchAgain();
        if (!pending)
            caughtUp();
    });
}

}
