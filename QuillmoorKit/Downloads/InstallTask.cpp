/*
 * Keeps cancel handlers under one mutex and calls them after releasing it, so a handler may
 * register another, drop a subscription or cancel again without deadlock.
 */
#include "QuillmoorKit/Downloads/InstallTask.h"

namespace qm {

void InstallTask::cancel()
{
    std::map<uint64_t, std::function<void()>> handlers;
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelled.exchange(true))
            return;
        handlers.swap(m_handlers);
    }
    for (auto& [id, handler] : handlers)
        handler();
}

Subscription InstallTask::onCancel(std::function<void()> handler)
{
    uint64_t id;
    {
        std::lock_guard lock(m_mutex);
        // `cancel` sets the flag under this same lock, so a handler is either in the map before
        // the swap or run below.
        if (!m_cancelled.load()) {
            id = m_nextID++;
            m_handlers.emplace(id, std::move(handler));
            // The task may die before the subscription: hold it weakly.
            return Subscription([weak = weak_from_this(), id] {
                if (auto task = weak.lock()) {
                    std::lock_guard lock(task->m_mutex);
                    task->m_handlers.erase(id);
                }
            });
        }
    }
    handler();
    return {};
}

}
