#pragma once

#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace qm {

// Keeps a subscription alive; dropping it unsubscribes.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel)
        : m_cancel(std::move(cancel))
    {
    }
    Subscription(Subscription&& other) noexcept
        : m_cancel(std::exchange(other.m_cancel, nullptr))
    {
    }
    Subscription& operator=(Subscription&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_cancel = std::exchange(other.m_cancel, nullptr);
        }
        return *this;
    }
    ~Subscription() { reset(); }
    void reset()
    {
        if (auto cancel = std::exchange(m_cancel, nullptr))
            cancel();
    }

private:
    std::function<void()> m_cancel;
};

// A value that tells its subscribers when it really changes. Models live on the main queue, so
// changes and notifications happen there, synchronously, in subscription order.
template <typename T> class Observable {
public:
    using Handler = std::function<void(const T&)>;

    Observable() = default;
    explicit Observable(T value)
        : m_value(std::move(value))
    {
    }
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    const T& get() const { return m_value; }

    // Stores the value and notifies; an equal value changes nothing and notifies nobody.
    void set(T value)
    {
        if (value == m_value)
            return;
        m_value = std::move(value);
        notify();
    }

    // Changes the value in place, notifying only when it ends up different.
    template <typename Change> void modify(Change&& change)
    {
        T copy = m_value;
        change(copy);
        set(std::move(copy));
    }

    [[nodiscard]] Subscription subscribe(Handler handler)
    {
        auto id = m_state->nextID++;
        m_state->handlers.emplace(id, std::move(handler));
        std::weak_ptr<State> state = m_state;
        return Subscription([state, id] {
            if (auto alive = state.lock())
                alive->handlers.erase(id);
        });
    }

private:
    struct State {
        std::map<uint64_t, Handler> handlers;
        uint64_t nextID = 0;
    };
    void notify()
    {
        // A handler may unsubscribe itself or others while we call round.
        auto handlers = m_state->handlers;
        for (auto& [id, handler] : handlers)
            if (m_state->handlers.count(id))
                handler(m_value);
    }

    T m_value {};
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

}
