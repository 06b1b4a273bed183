#pragma once

#include "Platform/Concurrency/Observable.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace qm {

// One install run, as far as others can stop it. Cancelling is cooperative: the step that waits
// registers a handler that stops what it waits for, and long work asks `isCancelled` as it goes.
class InstallTask : public std::enable_shared_from_this<InstallTask> {
public:
    static std::shared_ptr<InstallTask> make() { return std::shared_ptr<InstallTask>(new InstallTask()); }

    // Marks the task cancelled and runs the handlers registered so far, once, on this thread.
    void cancel();
    bool isCancelled() const { return m_cancelled.load(); }

    // Runs the handler when the task is cancelled, at once when it already is. Dropping the
    // subscription unregisters it.
    [[nodiscard]] Subscription onCancel(std::function<void()> handler);

private:
    InstallTask() = default;

    std::atomic<bool> m_cancelled = false;
    std::mutex m_mutex;
    std::map<uint64_t, std::function<void()>> m_handlers;
    uint64_t m_nextID = 0;
};

}
