#pragma once

#include "Platform/Concurrency/MainQueue.h"
#include "QuillmoorKit/AppControl/AutomationActions.h"

#include <atomic>
#include <optional>
#include <string>
#include <thread>

struct sd_bus;
struct sd_bus_slot;

namespace qm {

// The automation actions and VM queries on the user's session bus, one method per action, for
// desktop automation and scripts. Calls are read on a thread of their own and carried out on the
// main queue, one at a time; without a session bus there is nothing to offer.
class AutomationBus {
public:
    static constexpr const char* busName = "app.tarnwell.Quillmoor";
    static constexpr const char* objectPath = "/app/tarnwell/Quillmoor";
    static constexpr const char* interfaceName = "app.tarnwell.Quillmoor.Automation";
    // The error of a refused or failed action; its message is the dispatcher's text.
    static constexpr const char* failureError = "app.tarnwell.Quillmoor.Error";
    static constexpr const char* cancelledError = "app.tarnwell.Quillmoor.Cancelled";

    AutomationBus(AutomationActions& actions, MainQueue& queue = MainQueue::shared());
    ~AutomationBus();
    AutomationBus(const AutomationBus&) = delete;
    AutomationBus& operator=(const AutomationBus&) = delete;

    // Connects to the bus at `address` (the user's session bus when none) and takes the name;
    // false, and nothing offered, when that can't be done.
    bool start(const std::optional<std::string>& address = std::nullopt);
    void stop();
    bool isRunning() const { return m_thread.joinable(); }

    // What one call gave, filled on the main queue.
    struct Outcome {
        std::optional<std::string> text;
        std::vector<VMEntity> entities;
        std::optional<std::string> error;
        bool cancelled = false;
    };
    // Runs `work` on the main queue and waits for it, giving up when the bus stops.
    Outcome onMainQueue(std::function<Task<Outcome>()> work);

    AutomationActions& actions() { return m_actions; }

private:
    void serve();

    AutomationActions& m_actions;
    MainQueue& m_queue;
    ::sd_bus* m_bus = nullptr;
    ::sd_bus_slot* m_slot = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stopping { false };
};

}
