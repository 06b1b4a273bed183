/*
 * Turns the host's sleep and wake notices into pauses and resumes, with the tracker carrying the
 * VM identifiers from one to the other. Both notices hop to the main queue, where the runners'
 * states are read and the pauses or resumes are queued as separate work. Callbacks that aren't set
 * are skipped.
 */
#include "QuillmoorKit/Runtime/SleepCoordinator.h"

#include "Platform/Core/Logger.h"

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

void SleepCoordinator::start(std::unique_ptr<HostSleepNotifier> notifier)
{
    if (m_notifier)
        return;
    m_notifier = notifier ? std::move(notifier) : HostSleepNotifier::system();
    MainQueue* queue = &m_queue;
    HostSleepNotifier::Handlers handlers;
    // The host may go down once `ready` is called: after the pauses were started, not finished.
    handlers.willSleep = [this, queue](std::function<void()> ready) {
        queue->async([this, ready] {
            willSleep();
            ready();
        });
    };
    handlers.didWake = [this, queue] { queue->async([this] { didWake(); }); };
    if (!m_notifier->start(std::move(handlers)))
        appLogger("power").info("sleep: no system bus answers; running VMs aren't paused when the host sleeps");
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
    // Recorded before a pause is queued, so a wake that follows at once already finds the
    // identifiers.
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
    // Holds only VMs that are fully paused and not claimed by auto-pause. One still pausing is
    // left out and stays paused.
    std::set<UUID> paused;
    if (items)
        for (auto& item : items())
            if (item.runner->state() == VMState::paused && !(isAutoPaused && isAutoPaused(item.id)))
                paused.insert(item.id);
    // Taking the identifiers also clears them, so a second wake resumes nothing.
    for (auto& id : tracker.takeResumable(paused)) {
        auto item = itemWithID ? itemWithID(id) : std::nullopt;
        if (!item)
            continue;
        m_queue.async([runner = item->runner] { runner->resume([](std::exception_ptr) {}); });
    }
    // Runs even when no VM was resumed.
    if (resetAllIdleClocks)
        resetAllIdleClocks();
}

}
