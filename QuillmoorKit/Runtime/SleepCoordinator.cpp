#include "QuillmoorKit/Runtime/SleepCoordinator.h"

#include <algorithm>

namespace qm {

SleepCoordinator& SleepCoordinator::shared()
{
    static SleepCoordinator coordinator;
    return coordinator;
}

SleepCoordinator::SleepCoordinator(MainQueue& queue)
    : m_queue(queue)
{
}

void SleepCoordinator::willSleep()
{
    if (cancelIdleTimer)
        cancelIdleTimer();
    std::vector<Item> running;
    if (items)
        for (auto& item : items())
            if (item.runner->state() == VMState::running)
                running.push_back(item);
    std::vector<UUID> ids;
    for (auto& item : running)
        ids.push_back(item.id);
    auto toPause = tracker.recordPaused(ids);
    for (auto& item : running) {
        if (std::find(toPause.begin(), toPause.end(), item.id) == toPause.end())
            continue;
        // Nothing waits for the pauses before the host goes down; failures stay silent.
        m_queue.async([runner = item.runner] { runner->pause([](std::exception_ptr) {}); });
    }
}

void SleepCoordinator::didWake()
{
    std::set<UUID> paused;
    if (items)
        for (auto& item : items())
            if (item.runner->state() == VMState::paused && !(isAutoPaused && isAutoPaused(item.id)))
                paused.insert(item.id);
    for (auto& id : tracker.takeResumable(paused)) {
        auto item = itemWithID ? itemWithID(id) : std::nullopt;
        if (!item)
            continue;
        m_queue.async([runner = item->runner] { runner->resume([](std::exception_ptr) {}); });
    }
    if (resetAllIdleClocks)
        resetAllIdleClocks();
}

}
