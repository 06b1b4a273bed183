#pragma once

#include <functional>
#include <memory>

namespace qm {

// Tells before the host suspends and after it resumes.
class HostSleepNotifier {
public:
    struct Handlers {
        // Before the host sleeps, on the notifier's own thread. Where the host allows it, sleep
        // waits until `ready` is called (or the host's own limit runs out).
        std::function<void(std::function<void()> ready)> willSleep;
        // After the host woke, on the notifier's own thread.
        std::function<void()> didWake;
    };

    virtual ~HostSleepNotifier() = default;
    // Starts the notices; false when none can come. Call once.
    virtual bool start(Handlers handlers) = 0;

    // logind's over the system bus; its `start` fails where no system bus answers.
    static std::unique_ptr<HostSleepNotifier> system();
};

// logind's PrepareForSleep signal, with a "delay" sleep lock so that the notice is handled before
// the host goes down. Its bus connection lives on a thread of its own.
class LogindSleepNotifier : public HostSleepNotifier {
public:
    LogindSleepNotifier();
    ~LogindSleepNotifier() override;
    bool start(Handlers handlers) override;

    struct State;

private:
    std::unique_ptr<State> m_state;
};

}
