#pragma once

#include "Platform/Power/HostSleepNotifier.h"
#include "QuillmoorKit/Library/SleepPauseTracker.h"
#include "QuillmoorKit/Runtime/VMRunner.h"

#include <functional>
#include <set>
#include <vector>

namespace qm {

// Pauses the library's running VMs before the host sleeps and resumes them after it wakes.
// The host's sleep notices call `willSleep` and `didWake` on the main queue.
class SleepCoordinator {
public:
    struct Item {
        UUID id;
        std::shared_ptr<VMRunner> runner;
    };
    static SleepCoordinator& shared();

    // The library's items (runs that discard their changes are not among them).
    std::function<std::vector<Item>()> items;
    // Looks in the library, then in the runs that discard their changes.
    std::function<std::optional<Item>(const UUID&)> itemWithID;
    // The auto-pause controller's side.
    std::function<bool(const UUID&)> isAutoPaused;
    std::function<void()> cancelIdleTimer;
    std::function<void()> resetAllIdleClocks;

    SleepPauseTracker tracker;

    explicit SleepCoordinator(MainQueue& queue = MainQueue::shared());
    // Starts taking the host's notices, from the system's notifier unless one is given; later
    // calls do nothing.
    void start(std::unique_ptr<HostSleepNotifier> notifier = nullptr);
    bool isStarted() const { return m_notifier != nullptr; }
    void willSleep();
    void didWake();

private:
    MainQueue& m_queue;
    // Last, so its thread stops before anything it calls into goes.
    std::unique_ptr<HostSleepNotifier> m_notifier;
};

}
