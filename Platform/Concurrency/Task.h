#pragma once

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/ThreadPool.h"

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// Main-queue tasks with suspension points. A `Task` is a coroutine that runs on one main queue:
// it starts when it is started or first awaited, and every `co_await` gives the main queue back
// until the awaited thing is ready: another task, work on a background pool, a sleep, or an
// operation that reports through a completion callback. Nothing of a task runs on another thread
// except the function handed to `background`. Tests drive tasks by draining the main queue.
namespace qm {

template <typename T = void> class Task;

namespace detail {

    struct TaskCore {
        MainQueue* queue = nullptr;
        std::coroutine_handle<> handle;
        bool started = false;
        bool done = false;
        bool cancelled = false;
        std::exception_ptr error;
        // Each resumes one awaiting task on its own queue.
        std::vector<std::function<void()>> waiters;
        // Ends the wait the task is suspended in, when that wait can be cut short.
        std::function<void()> onCancel;

        TaskCore() = default;
        TaskCore(const TaskCore&) = delete;
        TaskCore& operator=(const TaskCore&) = delete;
        ~TaskCore()
        {
            // A task that never started owns its frame; a started one frees itself when it ends.
            if (handle && !started)
                handle.destroy();
        }
        void finish()
        {
            done = true;
            handle = {};
            onCancel = nullptr;
            auto pending = std::move(waiters);
            for (auto& waiter : pending)
                waiter();
        }
    };

    template <typename T> struct TaskState : TaskCore {
        std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
    };

    template <typename T> struct TaskPromiseBase {
        TaskState<T>* state = nullptr;
        // Set when the task starts, so that a running task outlives every handle on it.
        std::shared_ptr<TaskState<T>> keepAlive;

        std::suspend_always initial_suspend() noexcept { return {}; }
        struct FinalAwaiter {
            bool await_ready() noexcept { return false; }
            template <typename P> void await_suspend(std::coroutine_handle<P> handle) noexcept
            {
                auto keep = std::move(handle.promise().keepAlive);
                keep->finish();
                handle.destroy();
            }
            void await_resume() noexcept { }
        };
        FinalAwaiter final_suspend() noexcept { return {}; }
        void unhandled_exception() { state->error = std::current_exception(); }
        MainQueue& queue() const { return *state->queue; }
        TaskCore& core() const { return *state; }
    };

    template <typename T> struct TaskPromise : TaskPromiseBase<T> {
        Task<T> get_return_object();
        template <typename U> void return_value(U&& value) { this->state->value.emplace(std::forward<U>(value)); }
    };
    template <> struct TaskPromise<void> : TaskPromiseBase<void> {
        Task<void> get_return_object();
        void return_void() { state->value.emplace(); }
    };

    // Resumes a suspended coroutine later on its queue, never inside the caller's stack.
    template <typename P> std::function<void()> resumer(std::coroutine_handle<P> handle)
    {
        MainQueue* queue = &handle.promise().queue();
        return [queue, handle] { queue->async([handle] { handle.resume(); }); };
    }

}

template <typename T> class Task {
public:
    using promise_type = detail::TaskPromise<T>;

    Task() = default;

    // Schedules the task on the queue; it then runs by itself until it ends, whether or not
    // anyone keeps this handle. Starting a started task does nothing.
    Task& start(MainQueue& queue = MainQueue::shared())
    {
        if (m_state && !m_state->started) {
            m_state->started = true;
            m_state->queue = &queue;
            auto handle = std::coroutine_handle<promise_type>::from_address(m_state->handle.address());
            handle.promise().keepAlive = m_state;
            queue.async([handle] { handle.resume(); });
        }
        return *this;
    }

    bool isValid() const { return m_state != nullptr; }
    bool isDone() const { return m_state && m_state->done; }
    bool isCancelled() const { return m_state && m_state->cancelled; }
    // Marks the task cancelled and cuts short a cancellable wait it is in. Main queue only.
    void cancel() const
    {
        if (!m_state || m_state->done)
            return;
        m_state->cancelled = true;
        if (auto interrupt = std::exchange(m_state->onCancel, nullptr))
            interrupt();
    }
    // The result of an ended task; rethrows its error.
    decltype(auto) result() const
    {
        if (m_state->error)
            std::rethrow_exception(m_state->error);
        if constexpr (!std::is_void_v<T>)
            return (*m_state->value);
    }

    // The same task, not an equal one.
    friend bool operator==(const Task& a, const Task& b) { return a.m_state == b.m_state; }

    struct Awaiter {
        std::shared_ptr<detail::TaskState<T>> state;
        bool await_ready() const noexcept { return state->done; }
        template <typename P> void await_suspend(std::coroutine_handle<P> awaiting)
        {
            state->waiters.push_back(detail::resumer(awaiting));
            if (!state->started)
                Task(state).start(awaiting.promise().queue());
        }
        T await_resume() const
        {
            if (state->error)
                std::rethrow_exception(state->error);
            if constexpr (!std::is_void_v<T>)
                return *state->value;
        }
    };
    Awaiter operator co_await() const { return Awaiter { m_state }; }

private:
    friend struct detail::TaskPromise<T>;
    explicit Task(std::shared_ptr<detail::TaskState<T>> state)
        : m_state(std::move(state))
    {
    }
    std::shared_ptr<detail::TaskState<T>> m_state;
};

namespace detail {
    template <typename T> Task<T> TaskPromise<T>::get_return_object()
    {
        auto state = std::make_shared<TaskState<T>>();
        state->handle = std::coroutine_handle<TaskPromise<T>>::from_promise(*this);
        this->state = state.get();
        return Task<T>(state);
    }
    inline Task<void> TaskPromise<void>::get_return_object()
    {
        auto state = std::make_shared<TaskState<void>>();
        state->handle = std::coroutine_handle<TaskPromise<void>>::from_promise(*this);
        this->state = state.get();
        return Task<void>(state);
    }

    template <typename F> struct BackgroundAwaiter {
        using Result = std::invoke_result_t<F&>;
        Executor& executor;
        F work;
        std::optional<std::conditional_t<std::is_void_v<Result>, std::monostate, Result>> value;
        std::exception_ptr error;

        bool await_ready() const noexcept { return false; }
        template <typename P> void await_suspend(std::coroutine_handle<P> handle)
        {
            auto resume = resumer(handle);
            executor.async([this, resume] {
                try {
                    if constexpr (std::is_void_v<Result>) {
                        work();
                        value.emplace();
                    } else {
                        value.emplace(work());
                    }
                } catch (...) {
                    error = std::current_exception();
                }
                resume();
            });
        }
        Result await_resume()
        {
            if (error)
                std::rethrow_exception(error);
            if constexpr (!std::is_void_v<Result>)
                return std::move(*value);
        }
    };

    template <typename F> struct CompletionAwaiter {
        F begin;
        std::exception_ptr error;

        bool await_ready() const noexcept { return false; }
        template <typename P> void await_suspend(std::coroutine_handle<P> handle)
        {
            auto resume = resumer(handle);
            auto answered = std::make_shared<bool>(false);
            begin([this, resume, answered](std::exception_ptr result) {
                if (std::exchange(*answered, true))
                    return;
                error = std::move(result);
                resume();
            });
        }
        void await_resume() const
        {
            if (error)
                std::rethrow_exception(error);
        }
    };

    struct SleepAwaiter {
        MainQueue::Clock::duration delay;

        bool await_ready() const noexcept { return false; }
        template <typename P> bool await_suspend(std::coroutine_handle<P> handle)
        {
            TaskCore& core = handle.promise().core();
            if (core.cancelled)
                return false;
            MainQueue& queue = *core.queue;
            auto fired = std::make_shared<bool>(false);
            auto wake = [handle, fired, &core] {
                if (std::exchange(*fired, true))
                    return;
                core.onCancel = nullptr;
                handle.resume();
            };
            WorkItem timer = queue.asyncAfter(delay, wake);
            core.onCancel = [timer, wake, &queue] {
                timer.cancel();
                queue.async(wake);
            };
            return true;
        }
        void await_resume() const noexcept { }
    };
}

// Runs the function on a background executor and resumes the awaiting task on its main queue
// with the function's result or error.
template <typename F> auto background(Executor& executor, F work)
{
    return detail::BackgroundAwaiter<F> { executor, std::move(work), std::nullopt, nullptr };
}
template <typename F> auto background(TaskPriority priority, F work)
{
    return background(ThreadPool::shared(priority), std::move(work));
}

// Calls `begin` with a completion (taking an exception_ptr, null for success) and resumes once
// the completion is called, rethrowing its error. Later calls of the completion are ignored.
template <typename F> auto completion(F begin)
{
    return detail::CompletionAwaiter<F> { std::move(begin), nullptr };
}

// Waits on the main queue's clock. Cancelling the task ends the wait at once; a cancelled task
// doesn't wait at all.
inline detail::SleepAwaiter sleepFor(MainQueue::Clock::duration delay)
{
    return { delay };
}

}
