#pragma once

#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/WorkItem.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qm {

// One labelled thread that runs work in the order it was sent. Delayed work runs no earlier than
// its time and can be cancelled until it starts. Destroying the queue runs what was already sent
// (but not delayed work that is not yet due) and joins the thread.
class SerialQueue : public Executor {
public:
    using Clock = std::chrono::steady_clock;

    explicit SerialQueue(std::string label);
    ~SerialQueue() override;
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return m_label; }

    void async(std::function<void()> work) override;
    // Runs the work on the queue and waits for it. Called from the queue itself it runs inline,
    // rather than waiting on itself forever.
    void sync(const std::function<void()>& work);
    WorkItem asyncAfter(Clock::duration delay, std::function<void()> work);

    // True on the queue's own thread.
    bool isCurrent() const { return std::this_thread::get_id() == m_thread.get_id(); }

private:
    struct Delayed {
        Clock::time_point due;
        uint64_t order;
        WorkItem item;
        std::function<void()> work;
    };
    // Shared with the thread, so that a queue whose last owner lets go of it from one of its own
    // jobs leaves its thread something to finish with.
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> ready;
        std::vector<Delayed> delayed; // a heap ordered by (due, order)
        uint64_t nextOrder = 0;
        bool stopping = false;
    };
    static void run(const std::shared_ptr<State>& state);

    std::string m_label;
    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::thread m_thread;
};

}
