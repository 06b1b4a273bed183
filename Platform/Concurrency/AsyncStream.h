#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qm {

// A stream of values from producers on any thread to one consumer, which waits for each value.
// The consumer owns the `AsyncStream`; dropping it ends the stream and runs the termination hook,
// so producers learn that nobody listens any more. Producers hold a `Continuation`.
template <typename T> class AsyncStream {
public:
    // How many undelivered values are kept. By default all of them. With a limit, the oldest
    // values beyond it are dropped, except those that `keep` says must never be lost.
    struct Buffering {
        size_t limit = std::numeric_limits<size_t>::max();
        std::function<bool(const T&)> keep;
    };

private:
    struct State {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<T> queue;
        Buffering buffering;
        bool finished = false;
        bool terminated = false;
        std::function<void()> onTermination;

        // Marks the stream ended and returns the hook to run (outside the lock), once.
        std::function<void()> terminate(std::unique_lock<std::mutex>&)
        {
            terminated = true;
            return std::exchange(onTermination, nullptr);
        }
    };

public:
    class Continuation {
    public:
        Continuation() = default;

        // Delivers a value; false when the stream has ended (finished or dropped by its consumer).
        bool yield(T value) const
        {
            if (!m_state)
                return false;
            {
                std::lock_guard lock(m_state->mutex);
                if (m_state->finished || m_state->terminated)
                    return false;
                m_state->queue.push_back(std::move(value));
                trim(*m_state);
            }
            m_state->ready.notify_one();
            return true;
        }

        // Ends the stream: the consumer receives what is buffered, then the end.
        void finish() const
        {
            if (!m_state)
                return;
            std::function<void()> hook;
            {
                std::unique_lock lock(m_state->mutex);
                if (m_state->finished)
                    return;
                m_state->finished = true;
                hook = m_state->terminate(lock);
            }
            m_state->ready.notify_all();
            if (hook)
                hook();
        }

        // Called once when the consumer drops the stream or the stream is finished; at once when
        // that already happened.
        void setOnTermination(std::function<void()> hook) const
        {
            if (!m_state)
                return;
            {
                std::lock_guard lock(m_state->mutex);
                if (!m_state->terminated) {
                    m_state->onTermination = std::move(hook);
                    return;
                }
            }
            if (hook)
                hook();
        }

    private:
        friend class AsyncStream;
        explicit Continuation(std::shared_ptr<State> state)
            : m_state(std::move(state))
        {
        }
        static void trim(State& state)
        {
            if (state.queue.size() <= state.buffering.limit)
                return;
            for (auto it = state.queue.begin();
                 it != state.queue.end() && state.queue.size() > state.buffering.limit;) {
                if (state.buffering.keep && state.buffering.keep(*it))
                    ++it;
                else
                    it = state.queue.erase(it);
            }
        }
        std::shared_ptr<State> m_state;
    };

    static std::pair<AsyncStream, Continuation> make(Buffering buffering = {})
    {
        auto state = std::make_shared<State>();
        state->buffering = std::move(buffering);
        return { AsyncStream(state), Continuation(state) };
    }

    AsyncStream() = default;
    AsyncStream(AsyncStream&&) noexcept = default;
    AsyncStream& operator=(AsyncStream&& other) noexcept
    {
        if (this != &other) {
            drop();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    AsyncStream(const AsyncStream&) = delete;
    AsyncStream& operator=(const AsyncStream&) = delete;
    ~AsyncStream() { drop(); }

    // The next value, waiting for it; nothing once the stream has ended and its buffer is empty.
    std::optional<T> next()
    {
        if (!m_state)
            return std::nullopt;
        std::unique_lock lock(m_state->mutex);
        m_state->ready.wait(lock, [&] { return !m_state->queue.empty() || m_state->finished; });
        return take();
    }

    // As next(), but gives up after the time-out (then also nothing; see `ended()`).
    std::optional<T> next(std::chrono::steady_clock::duration timeout)
    {
        if (!m_state)
            return std::nullopt;
        std::unique_lock lock(m_state->mutex);
        m_state->ready.wait_for(lock, timeout, [&] { return !m_state->queue.empty() || m_state->finished; });
        return take();
    }

    // The producer finished the stream and every value has been taken.
    bool ended() const
    {
        if (!m_state)
            return true;
        std::lock_guard lock(m_state->mutex);
        return m_state->finished && m_state->queue.empty();
    }

private:
    explicit AsyncStream(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {
    }
    std::optional<T> take()
    {
        if (m_state->queue.empty())
            return std::nullopt;
        T value = std::move(m_state->queue.front());
        m_state->queue.pop_front();
        return value;
    }
    void drop()
    {
        if (!m_state)
            return;
        std::function<void()> hook;
        {
            std::unique_lock lock(m_state->mutex);
            m_state->queue.clear();
            if (!m_state->terminated)
                hook = m_state->terminate(lock);
        }
        m_state.reset();
        if (hook)
            hook();
    }
    std::shared_ptr<State> m_state;
};

}
