#pragma once

#include "Quillmoor/Library/RunInTurn.h"
#include "QuillmoorKit/Runtime/VMItem.h"

#include <QObject>
#include <algorithm>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace quillmoor {

// What is held for one VM, with the VM it was made for: a VM made after another went may take the
// gone one's address.
inline bool sameVM(const std::weak_ptr<const qm::VMItem>& held, const std::shared_ptr<qm::VMItem>& item)
{
    return !held.owner_before(item) && !item.owner_before(held);
}
template <typename Held> struct WatchedItem {
    std::weak_ptr<const qm::VMItem> item;
    Held held;
    bool isFor(const std::shared_ptr<qm::VMItem>& other) const { return sameVM(item, other); }
};
template <typename Held> struct WatchedItems : std::unordered_map<const qm::VMItem*, WatchedItem<Held>> {
    // The list last looked at, and how far into it watching came: the turns that watch the rest of
    // a list left as it was go on from there instead of going over a library's worth again.
    std::vector<std::weak_ptr<const qm::VMItem>> list;
    size_t next = 0;
};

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
    auto same = [](const std::shared_ptr<qm::VMItem>& item, const std::weak_ptr<const qm::VMItem>& listed) {
        return sameVM(listed, item);
    };
    if (std::equal(items.begin(), items.end(), watched.list.begin(), watched.list.end(), same)) {
        for (size_t added = 0; watched.next < items.size(); ++watched.next) {
            const auto& item = items[watched.next];
            if (watching(item) != watched.end())
                continue;
            if (added == perTurn)
                return true;
            ++added;
            watched.insert_or_assign(item.get(), WatchedItem<Held> { item, watch(item) });
        }
        return false;
    }
    WatchedItems<Held> kept;
    kept.reserve(items.size());
    kept.list.assign(items.begin(), items.end());
    kept.next = items.size();
    size_t added = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        auto found = watching(item);
        if (found != watched.end()) {
            kept.emplace(item.get(), std::move(found->second));
        } else if (added == perTurn) {
            kept.next = std::min(kept.next, i);
        } else {
            ++added;
            kept.emplace(item.get(), WatchedItem<Held> { item, watch(item) });
        }
    }
    bool more = kept.next < items.size();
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
    runInTurn(owner, [&pending, watchAgain = std::move(watchAgain), caughtUp = std::move(caughtUp)] {
        pending = false;
        watchAgain();
        if (!pending)
            caughtUp();
    });
}

}
