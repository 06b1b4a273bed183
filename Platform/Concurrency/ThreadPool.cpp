/*
 * Runs queued work on a fixed set of threads that share one list under one mutex. Sending work
 * appends to the list and wakes one thread; each thread takes the oldest entry and runs it with
 * the lock released, so entries start in order but may end in any. Destruction sets the stop flag,
 * wakes the threads and joins them.
 */
#include "Platform/Concurrency/ThreadPool.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace qm {

ThreadPool::ThreadPool(std::string label, size_t threads, TaskPriority priority)
    : m_label(std::move(label))
    , m_priority(priority)
{
    // A count of 0 still gives one thread, or work sent here would never run.
    for (size_t i = 0; i < std::max<size_t>(threads, 1); ++i)
        m_threads.emplace_back([this] { run(); });
}

ThreadPool::~ThreadPool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& thread : m_threads)
        thread.join();
}

void ThreadPool::async(std::function<void()> work)
{
    {
        std::lock_guard lock(m_mutex);
        m_ready.push_back(std::move(work));
    }
    m_wake.notify_one();
}

void ThreadPool::run()
{
    // Thread names are cut to 15 bytes by the kernel.
    pthread_setname_np(pthread_self(), m_label.substr(m_label.size() > 15 ? m_label.size() - 15 : 0).c_str());
    // On Linux a thread id given to setpriority changes that thread alone, so each utility thread
    // lowers itself.
    if (m_priority == TaskPriority::utility)
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
    for (;;) {
        // Declared inside the loop so that what the work captured is released before the thread
        // waits again.
        std::function<void()> work;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_ready.empty(); });
            // An empty list here means the pool is stopping. While work remains the flag is passed
            // over, so what was sent still runs.
            if (m_ready.empty())
                return;
            work = std::move(m_ready.front());
            m_ready.pop_front();
        }
        work();
    }
}

ThreadPool& ThreadPool::shared(TaskPriority priority)
{
    // Never destroyed: work may still be running when static destructors run.
    static auto* userInitiated
        = new ThreadPool("app.tarnwell.quillmoor.user-initiated", 4, TaskPriority::userInitiated);
    static auto* utility = new ThreadPool("app.tarnwell.quillmoor.utility", 2, TaskPriority::utility);
    return priority == TaskPriority::userInitiated ? *userInitiated : *utility;
}

}
