#include "Platform/Concurrency/SerialQueue.h"

#include <algorithm>
#include <future>
#include <pthread.h>

namespace qm {

namespace {
    // std::*_heap keep the greatest on top; the earliest due must be there.
    constexpr auto later
        = [](const auto& a, const auto& b) { return a.due != b.due ? a.due > b.due : a.order > b.order; };
}

SerialQueue::SerialQueue(std::string label)
    : m_label(std::move(label))
{
    m_thread = std::thread([state = m_state] { run(state); });
    // Thread names are cut to 15 bytes; the tail of the label is the distinctive part.
    std::string name = m_label.size() > 15 ? m_label.substr(m_label.size() - 15) : m_label;
    ::pthread_setname_np(m_thread.native_handle(), name.c_str());
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->wake.notify_all();
    if (isCurrent())
        m_thread.detach();
    else
        m_thread.join();
}

void SerialQueue::async(std::function<void()> work)
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->ready.push_back(std::move(work));
    }
    m_state->wake.notify_one();
}

void SerialQueue::sync(const std::function<void()>& work)
{
    if (isCurrent()) {
        work();
        return;
    }
    std::promise<void> done;
    async([&] {
        try {
            work();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    done.get_future().get();
}

WorkItem SerialQueue::asyncAfter(Clock::duration delay, std::function<void()> work)
{
    auto item = WorkItem::make();
    {
        std::lock_guard lock(m_state->mutex);
        auto& delayed = m_state->delayed;
        delayed.push_back({ Clock::now() + delay, m_state->nextOrder++, item, std::move(work) });
        std::push_heap(delayed.begin(), delayed.end(), later);
    }
    m_state->wake.notify_one();
    return item;
}

void SerialQueue::run(const std::shared_ptr<State>& state)
{
    auto& s = *state;
    std::unique_lock lock(s.mutex);
    for (;;) {
        auto now = Clock::now();
        while (!s.delayed.empty() && s.delayed.front().due <= now) {
            std::pop_heap(s.delayed.begin(), s.delayed.end(), later);
            auto due = std::move(s.delayed.back());
            s.delayed.pop_back();
            if (!due.item.isCancelled())
                s.ready.push_back([item = due.item, work = std::move(due.work)] {
                    // Cancelling after the move to the ready list still counts.
                    if (!item.isCancelled())
                        work();
                });
        }
        if (!s.ready.empty()) {
            auto work = std::move(s.ready.front());
            s.ready.pop_front();
            lock.unlock();
            work();
            // What the work held may own this queue; let go of it before the lock is taken again.
            work = nullptr;
            lock.lock();
            continue;
        }
        if (s.stopping)
            return;
        if (s.delayed.empty())
            s.wake.wait(lock);
        else {
            // A copy: the wait lets go of the lock, and work added meanwhile may move the heap.
            const auto due = s.delayed.front().due;
            s.wake.wait_until(lock, due);
        }
    }
}

}
