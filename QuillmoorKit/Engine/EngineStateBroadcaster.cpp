#include "QuillmoorKit/Engine/EngineStateBroadcaster.h"

#include <vector>

namespace qm {

std::shared_ptr<EngineStateBroadcaster> EngineStateBroadcaster::make(EngineRunState initial)
{
    return std::shared_ptr<EngineStateBroadcaster>(new EngineStateBroadcaster(std::move(initial)));
}

EngineStateBroadcaster::EngineStateBroadcaster(EngineRunState initial)
    : m_current(std::move(initial))
{
}

EngineRunState EngineStateBroadcaster::current() const
{
    std::lock_guard lock(m_lock);
    return m_current;
}

void EngineStateBroadcaster::publish(const EngineRunState& state)
{
    std::vector<AsyncStream<EngineRunState>::Continuation> targets;
    {
        std::lock_guard lock(m_lock);
        if (state == m_current)
            return;
        m_current = state;
        for (const auto& [id, continuation] : m_continuations)
            targets.push_back(continuation);
    }
    // Outside the lock, so no subscriber's code ever runs while it is held.
    for (const auto& continuation : targets)
        continuation.yield(state);
}

AsyncStream<EngineRunState> EngineStateBroadcaster::stream()
{
    auto [stream, continuation] = AsyncStream<EngineRunState>::make();
    subscribe(continuation);
    return std::move(stream);
}

void EngineStateBroadcaster::subscribe(const AsyncStream<EngineRunState>::Continuation& continuation)
{
    UUID id = UUID::random();
    EngineRunState state = EngineRunState::stopped();
    {
        std::lock_guard lock(m_lock);
        m_continuations.emplace(id, continuation);
        state = m_current;
    }
    continuation.yield(state);
    std::weak_ptr<EngineStateBroadcaster> weak = weak_from_this();
    continuation.setOnTermination([weak, id] {
        if (auto self = weak.lock())
            self->unsubscribe(id);
    });
}

void EngineStateBroadcaster::unsubscribe(const UUID& id)
{
    std::lock_guard lock(m_lock);
    m_continuations.erase(id);
}

void EngineStateBroadcaster::finish()
{
    std::map<UUID, AsyncStream<EngineRunState>::Continuation> ending;
    {
        std::lock_guard lock(m_lock);
        ending.swap(m_continuations);
    }
    for (const auto& [id, continuation] : ending)
        continuation.finish();
}

size_t EngineStateBroadcaster::subscriberCount() const
{
    std::lock_guard lock(m_lock);
    return m_continuations.size();
}

}
