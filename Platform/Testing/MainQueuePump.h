#pragma once

#include "Platform/Concurrency/MainQueue.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace qm {

// Stands in for the application's run loop: drains a main queue whenever other threads hand it
// work, until a condition holds.
class MainQueuePump {
public:
    using Clock = std::chrono::steady_clock;

    explicit MainQueuePump(MainQueue& queue)
        : m_queue(queue)
    {
        queue.setWakeHandler([this] {
            std::lock_guard lock(m_lock);
            m_hasWork = true;
            m_woken.notify_all();
        });
    }
    MainQueuePump(const MainQueuePump&) = delete;
    MainQueuePump& operator=(const MainQueuePump&) = delete;
    ~MainQueuePump() { m_queue.setWakeHandler({}); }

    // Whether the condition came to hold within the timeout. It is checked after every drain, and
    // at least every `recheck` when it can change without work reaching the queue.
    bool runUntil(const std::function<bool()>& condition, Clock::duration timeout,
        std::optional<Clock::duration> recheck = std::nullopt)
    {
        auto deadline = Clock::now() + timeout;
        for (;;) {
            m_queue.drain();
            if (condition())
                return true;
            auto now = Clock::now();
            if (now >= deadline)
                return false;
            std::unique_lock lock(m_lock);
            m_woken.wait_until(
                lock, recheck ? std::min(deadline, now + *recheck) : deadline, [this] { return m_hasWork; });
            m_hasWork = false;
        }
    }

private:
    MainQueue& m_queue;
    std::mutex m_lock;
    std::condition_variable m_woken;
    bool m_hasWork = false;
};

}
