#pragma once

#include <atomic>
#include <memory>

namespace qm {

// A handle on delayed work: cancelling it before it runs means it never runs. Copies share one
// flag; an empty handle cancels nothing.
class WorkItem {
public:
    WorkItem() = default;
    static WorkItem make() { return WorkItem(std::make_shared<std::atomic<bool>>(false)); }

    void cancel() const
    {
        if (m_cancelled)
            m_cancelled->store(true);
    }
    bool isCancelled() const { return m_cancelled && m_cancelled->load(); }
    explicit operator bool() const { return m_cancelled != nullptr; }

private:
    explicit WorkItem(std::shared_ptr<std::atomic<bool>> flag)
        : m_cancelled(std::move(flag))
    {
    }
    std::shared_ptr<std::atomic<bool>> m_cancelled;
};

}
