#pragma once

#include "Platform/Concurrency/MainQueue.h"
#include "QuillmoorKit/AppControl/AutomationActions.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct sd_bus;
struct sd_bus_message;
struct sd_bus_slot;

namespace qm {

// The automation actions and VM queries on the user's session bus, one method per action, for
// desktop automation and scripts. Calls are read on a thread of their own and carried out on the
// main queue; a call that waits (for a person's answer, a VM) is answered when it ends, and other
// calls are served meanwhile. Without a session bus there is nothing to offer.
class AutomationBus {
public:
    static constexpr const char* busName = "app.tarnwell.Quillmoor";
    static constexpr const char* objectPath = "/app/tarnwell/Quillmoor";
    static constexpr const char* interfaceName = "app.tarnwell.Quillmoor.Automation";
    // The error of a refused or failed action; its message is the dispatcher's text.
    static constexpr const char* failureError = "app.tarnwell.Quillmoor.Error";
    static constexpr const char* cancelledError = "app.tarnwell.Quillmoor.Cancelled";
    // The most characters of a VM text, snapshot name or search text that a call takes.
    static constexpr size_t maxTextLength = 255;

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
    // Runs `work` on the main queue for the call `call` (held until answered) and answers it on
    // the bus's thread when the work ends. Bus thread only.
    void answerLater(::sd_bus_message* call, bool entities, std::function<Task<Outcome>()> work);

    // The refusal of `text` given as `what` ("VM name"), or none when it is short enough.
    static std::optional<std::string> lengthProblem(std::string_view text, std::string_view what);

    AutomationActions& actions() { return m_actions; }

private:
    // Outcomes handed from the main queue to the bus's thread; it outlives the bus when work is
    // still running at stop.
    struct Mailbox;
    struct Waiting {
        ::sd_bus_message* call = nullptr;
        bool entities = false;
    };
    void serve();
    void answerFinished();

    AutomationActions& m_actions;
    MainQueue& m_queue;
    ::sd_bus* m_bus = nullptr;
    ::sd_bus_slot* m_slot = nullptr;
    std::shared_ptr<Mailbox> m_mailbox;
    // Calls not answered yet, by number; bus thread only.
    std::map<uint64_t, Waiting> m_waiting;
    uint64_t m_nextCall = 0;
    std::thread m_thread;
    std::atomic<bool> m_stopping { false };
};

}
