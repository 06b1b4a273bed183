#pragma once

#include "Platform/Core/UUID.h"
#include "Platform/Concurrency/AsyncStream.h"
#include "QuillmoorKit/Engine/EngineRunState.h"

#include <map>
#include <memory>
#include <mutex>

namespace qm {

// Holds an engine's run state and hands every change to any number of subscribers. Each
// subscriber's stream starts with the state current when it subscribed, never drops a state
// and never sees the same state twice in a row.
class EngineStateBroadcaster : public std::enable_shared_from_this<EngineStateBroadcaster> {
public:
    static std::shared_ptr<EngineStateBroadcaster> make(EngineRunState initial = EngineRunState::stopped());

    EngineStateBroadcaster(const EngineStateBroadcaster&) = delete;
    EngineStateBroadcaster& operator=(const EngineStateBroadcaster&) = delete;

    // Safe from any thread; never waits for anything but the lock.
    EngineRunState current() const;

    // Records the state and delivers it to every subscriber, unless it equals the current one.
    void publish(const EngineRunState& state);

    // A new subscriber's stream, buffered without bound.
    AsyncStream<EngineRunState> stream();

    // Ends every subscriber's stream and forgets them all.
    void finish();

    size_t subscriberCount() const;

private:
    explicit EngineStateBroadcaster(EngineRunState initial);
    void subscribe(const AsyncStream<EngineRunState>::Continuation& continuation);
    void unsubscribe(const UUID& id);

    mutable std::mutex m_lock;
    EngineRunState m_current;
    std::map<UUID, AsyncStream<EngineRunState>::Continuation> m_continuations;
};

}
