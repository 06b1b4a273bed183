#pragma once

#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/WorkItem.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace qm {

// The queue of the thread that owns the models and windows. It has no thread of its own: the
// application binds it to its event loop (the wake handler asks the loop to call `drain`, and a
// timer calls it at `nextDueTime`), and tests call `drain` by hand with a clock they move.
class MainQueue : public Executor {
public:
    using Clock = std::chrono::steady_clock;

    // The process's one main queue.
    static MainQueue& shared();

    MainQueue();
    void async(std::function<void()> work) override;
    WorkItem asyncAfter(Clock::duration delay, std::function<void()> work);

    // Called (from any thread) whenever work arrives, so the event loop can schedule a drain.
    void setWakeHandler(std::function<void()> handler);
    // Replaces the clock, for tests that move time by hand.
    void setClock(std::function<Clock::time_point()> now);

    // Runs everything ready now, including work that running work sends; returns how many ran.
    size_t drain();
    // The same, but starts no more work once `budget` of real time has passed since the call (the
    // first ready work always runs), so the thread's other events get their turn between.
    size_t drainFor(std::chrono::steady_clock::duration budget);
    // Ends the budgeted drain under way once the work running now returns: what is ready then
    // waits for the next drain, as when the budget is spent. A drain without a budget goes on.
    void endTurn();
    std::optional<Clock::time_point> nextDueTime();
    bool hasReadyWork();

private:
    struct Entry {
        Clock::time_point due;
        uint64_t order;
        WorkItem item;
        std::function<void()> work;
    };
    Clock::time_point now();
    size_t drainUntil(std::optional<std::chrono::steady_clock::time_point> deadline);

    std::mutex m_mutex;
    std::vector<Entry> m_entries;
    uint64_t m_nextOrder = 0;
    std::function<void()> m_wake;
    std::function<Clock::time_point()> m_now;
    bool m_turnEnded = false;
};

}
