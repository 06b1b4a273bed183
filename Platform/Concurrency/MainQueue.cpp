/*
 * Immediate and delayed work share one unsorted list under a mutex, and a drain picks from it by
 * due time, then by sending order. Sending appends an entry and then calls the wake handler; a
 * drain takes entries out one at a time. The clock, the wake handler and the work itself are
 * called with the mutex released, so they may call back into the queue.
 */
#include "Platform/Concurrency/MainQueue.h"

#include <algorithm>
#include <utility>

namespace qm {

MainQueue& MainQueue::shared()
{
    static MainQueue queue;
    return queue;
}

MainQueue::MainQueue() = default;

MainQueue::Clock::time_point MainQueue::now()
{
    std::function<Clock::time_point()> clock;
    {
        std::lock_guard lock(m_mutex);
        clock = m_now;
    }
    return clock ? clock() : Clock::now();
}

void MainQueue::async(std::function<void()> work)
{
    std::function<void()> wake;
    {
        std::lock_guard lock(m_mutex);
        // The minimum time point is due at any clock reading, so this work needs no call to the
        // clock.
        m_entries.push_back({ Clock::time_point::min(), m_nextOrder++, {}, std::move(work) });
        wake = m_wake;
    }
    if (wake)
        wake();
}

WorkItem MainQueue::asyncAfter(Clock::duration delay, std::function<void()> work)
{
    auto item = WorkItem::make();
    auto due = now() + delay;
    std::function<void()> wake;
    {
        std::lock_guard lock(m_mutex);
        m_entries.push_back({ due, m_nextOrder++, item, std::move(work) });
        wake = m_wake;
    }
    if (wake)
        wake();
    return item;
}

void MainQueue::setWakeHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_mutex);
    m_wake = std::move(handler);
}

void MainQueue::setClock(std::function<Clock::time_point()> clock)
{
    std::lock_guard lock(m_mutex);
    m_now = std::move(clock);
}

size_t MainQueue::drain()
{
    return drainUntil(std::nullopt);
}

size_t MainQueue::drainFor(std::chrono::steady_clock::duration budget)
{
    return drainUntil(std::chrono::steady_clock::now() + budget);
}

size_t MainQueue::drainUntil(std::optional<std::chrono::steady_clock::time_point> deadline)
{
    size_t ran = 0;
    m_turnEnded = false;
    for (;;) {
        // Both stops need a budget and one finished work: with 0ms the first ready work still
        // runs, then the drain returns 1.
        if (deadline && ran > 0 && (std::exchange(m_turnEnded, false) || std::chrono::steady_clock::now() >= *deadline))
            return ran;
        // Read afresh on each pass, so work that falls due during the drain still joins it.
        auto moment = now();
        std::function<void()> work;
        WorkItem item;
        {
            std::lock_guard lock(m_mutex);
            // The earliest due entry, in the order work was sent among equals.
            auto next = m_entries.end();
            for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
                if (it->due > moment)
                    continue;
                if (next == m_entries.end() || it->due < next->due || (it->due == next->due && it->order < next->order))
                    next = it;
            }
            if (next == m_entries.end())
                return ran;
            // Taken out before it runs, since the work may append to the list and invalidate the
            // iterator.
            work = std::move(next->work);
            item = next->item;
            m_entries.erase(next);
        }
        // Already erased but not counted, so cancelled work does not use up the guaranteed first
        // run.
        if (item.isCancelled())
            continue;
        work();
        ++ran;
    }
}

void MainQueue::endTurn()
{
    m_turnEnded = true;
}

std::optional<MainQueue::Clock::time_point> MainQueue::nextDueTime()
{
    std::lock_guard lock(m_mutex);
    std::optional<Clock::time_point> earliest;
    // Cancelled entries stay listed until a drain reaches their due time, so they are skipped
    // here.
    for (auto& entry : m_entries)
        if (!entry.item.isCancelled() && (!earliest || entry.due < *earliest))
            earliest = entry.due;
    return earliest;
}

bool MainQueue::hasReadyWork()
{
    auto due = nextDueTime();
    return due && *due <= now();
}

}
