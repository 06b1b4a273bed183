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
    m_thread = std::thread([this] { run(); });
    // Thread names are cut to 15 bytes; the tail of the label is the distinctive part.
    std::string name = m_label.size() > 15 ? m_label.substr(m_label.size() - 15) : m_label;
    ::pthread_setname_np(m_thread.native_handle(), name.c_str());
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (isCurrent())
        m_thread.detach();
    else
        m_thread.join();
}

void SerialQueue::async(std::function<void()> work)
{
    {
        std::lock_guard lock(m_mutex);
        m_ready.push_back(std::move(work));
    }
    m_wake.notify_one();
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
        std::lock_guard lock(m_mutex);
        m_delayed.push_back({ Clock::now() + delay, m_nextOrder++, item, std::move(work) });
        std::push_heap(m_delayed.begin(), m_delayed.end(), later);
    }
    m_wake.notify_one();
    return item;
}

void SerialQueue::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        auto now = Clock::now();
        while (!m_delayed.empty() && m_delayed.front().due <= now) {
            std::pop_heap(m_delayed.begin(), m_delayed.end(), later);
            auto due = std::move(m_delayed.back());
            m_delayed.pop_back();
            if (!due.item.isCancelled())
                m_ready.push_back([item = due.item, work = std::move(due.work)] {
                    // Cancelling after the move to the ready list still counts.
                    if (!item.isCancelled())
                        work();
                });
        }
        if (!m_ready.empty()) {
            auto work = std::move(m_ready.front());
            m_ready.pop_front();
            lock.unlock();
            work();
            lock.lock();
            continue;
        }
        if (m_stopping)
            return;
        if (m_delayed.empty())
            m_wake.wait(lock);
        else {
            // A copy: the wait lets go of the lock, and work added meanwhile may move the heap.
            const auto due = m_delayed.front().due;
            m_wake.wait_until(lock, due);
        }
    }
}

}
