#pragma once

#include "Platform/Concurrency/Executor.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qm {

// How urgent background work is: what the user waits for, or housekeeping (sizes, prunes) that
// may take its time.
enum class TaskPriority { userInitiated, utility };

// A few labelled threads that run work as it comes, several at once. Destroying the pool runs
// what was already sent and joins the threads.
class ThreadPool : public Executor {
public:
    // Utility threads run at a lower scheduling priority (nice 10).
    ThreadPool(std::string label, size_t threads, TaskPriority priority);
    ~ThreadPool() override;
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void async(std::function<void()> work) override;
    const std::string& label() const { return m_label; }

    // The process's pool for a priority.
    static ThreadPool& shared(TaskPriority priority);

private:
    void run();

    std::string m_label;
    TaskPriority m_priority;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_ready;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

}
