#pragma once

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Core/Date.h"
#include "Platform/Core/UUID.h"
#include "QuillmoorKit/Runtime/VMRunner.h"

#include <map>
#include <optional>

namespace qm {

namespace MemoryBalloonPolicy {
    inline constexpr uint64_t bytesPerMiB = 1048576;
    inline constexpr uint64_t minimumTarget = 1073741824;
    inline constexpr double backgroundDelay = 120.0;

    uint64_t reducedTarget(uint64_t configured);
    uint64_t target(uint64_t configured, std::optional<Date> backgroundSince, Date now, double delay);
    std::optional<Date> nextDeadline(std::optional<Date> backgroundSince, Date now, double delay);
}

// Lowers the memory of VMs whose window has been in the background for two minutes, and gives it
// back when the window is in front again. The window side calls `evaluate` whenever the key
// window or the application's activation changes.
class MemoryBalloonController {
public:
    struct Item {
        UUID id;
        std::shared_ptr<VMRunner> runner;
        std::optional<VMConfig> config;
    };

    explicit MemoryBalloonController(MainQueue& queue = MainQueue::shared());
    static MemoryBalloonController& shared();

    // Every VM the library knows, including disposable runs.
    std::function<std::vector<Item>()> items;
    // The application is active and the VM's window is its key window.
    std::function<bool(const UUID&)> isInFront;
    std::function<Date()> now = [] { return std::chrono::system_clock::now(); };

    void activityChanged(const Item& item, bool running);
    void evaluate();
    bool isObserving() const { return m_observing; }
    const std::map<UUID, uint64_t>& applied() const { return m_applied; }

private:
    std::vector<Item> activeItems() const;
    void scheduleTimer(std::optional<Date> deadline);

    MainQueue& m_queue;
    std::map<UUID, uint64_t> m_configured;
    std::map<UUID, Date> m_backgroundSince;
    std::map<UUID, uint64_t> m_applied;
    bool m_observing = false;
    WorkItem m_timer;
};

}
