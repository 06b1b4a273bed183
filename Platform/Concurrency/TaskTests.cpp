/*
 * Drives coroutine tasks by hand to check when they start, in what order they run, and how
 * results, errors, sleeps and callbacks reach the awaiting side. Small helper coroutines record
 * what happened in variables owned by each test, which starts them on a local main queue, drains
 * it and compares the records. Where work leaves the main thread, a pump runs the queue until the
 * task is done. The helpers keep references, so those variables are declared before the tasks and
 * outlive them.
 */
#include "Platform/Concurrency/SerialQueue.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Testing/MainQueuePump.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace qm;
using namespace std::chrono_literals;

namespace {

Task<int> answer(std::vector<std::string>& log, int value)
{
    log.push_back("answer " + std::to_string(value));
    co_return value;
}

Task<int> sum(std::vector<std::string>& log)
{
    log.push_back("sum begins");
    int a = co_await answer(log, 1);
    int b = co_await answer(log, 2);
    log.push_back("sum ends");
    co_return a + b;
}

Task<> fails()
{
    throw std::runtime_error("broken");
    // Never reached, but it makes this a coroutine: the throw is then stored in the task instead
    // of leaving the call itself.
    co_return;
}

Task<std::string> catches()
{
    try {
        co_await fails();
    } catch (const std::exception& error) {
        co_return std::string(error.what());
    }
    // Reached only if the await lets no error through, and the comparison with "broken" then
    // fails.
    co_return "no error";
}

Task<> waitFor(Task<int> task, std::vector<int>& seen)
{
    seen.push_back(co_await task);
}

Task<std::thread::id> workOn(Executor& executor, std::thread::id& workerThread)
{
    workerThread = co_await background(executor, [] { return std::this_thread::get_id(); });
    // After the await the body is back on the main queue, so this is the id of the thread draining
    // it.
    co_return std::this_thread::get_id();
}

Task<> sleeper(MainQueue::Clock::duration delay, bool& woke)
{
    co_await sleepFor(delay);
    woke = true;
}

}

TEST(Task, StartsOnlyWhenTheQueueRunsAndAwaitsOtherTasksInOrder)
{
    MainQueue queue;
    std::vector<std::string> log;
    auto task = sum(log);
    task.start(queue);
    EXPECT_TRUE(log.empty()) << "a started task runs later, on the queue";
    queue.drain();
    ASSERT_TRUE(task.isDone());
    EXPECT_EQ(task.result(), 3);
    // "answer 1" follows "sum begins" because a task that was only created does nothing until it
    // is awaited.
    EXPECT_EQ(log, (std::vector<std::string> { "sum begins", "answer 1", "answer 2", "sum ends" }));
}

TEST(Task, ErrorsReachTheAwaiterAndTheResult)
{
    MainQueue queue;
    // start returns a reference to the temporary task; auto copies the handle, so the result can
    // still be read after the drain.
    auto caught = catches().start(queue);
    auto failed = fails().start(queue);
    queue.drain();
    EXPECT_EQ(caught.result(), "broken");
    EXPECT_THROW(failed.result(), std::runtime_error);
}

TEST(Task, SeveralTasksAwaitOneAndAnEndedOneAnswersAtOnce)
{
    MainQueue queue;
    std::vector<std::string> log;
    std::vector<int> seen;
    auto shared = answer(log, 7);
    // The first waiter to run starts the shared task; the second finds it started and only joins
    // its waiters.
    waitFor(shared, seen).start(queue);
    waitFor(shared, seen).start(queue);
    queue.drain();
    EXPECT_EQ(log.size(), 1u) << "the awaited task ran once";
    // The shared task is done by now, so this await doesn't suspend and takes the stored 7.
    waitFor(shared, seen).start(queue);
    queue.drain();
    EXPECT_EQ(seen, (std::vector<int> { 7, 7, 7 }));
    EXPECT_TRUE(shared == shared);
    EXPECT_FALSE(shared == answer(log, 7));
}

TEST(Task, BackgroundWorkRunsOffTheMainThreadAndComesBack)
{
    MainQueue queue;
    MainQueuePump pump(queue);
    // Declared after the queue so that it is destroyed first: its thread is joined while the queue
    // it posts to still exists.
    SerialQueue worker("app.tarnwell.quillmoor.test-worker");
    std::thread::id workerThread;
    auto task = workOn(worker, workerThread).start(queue);
    // The resumption is posted from the worker's thread at an unknown moment, so a single drain
    // could come too early.
    ASSERT_TRUE(pump.runUntil([&] { return task.isDone(); }, 10s));
    EXPECT_EQ(task.result(), std::this_thread::get_id());
    EXPECT_NE(workerThread, std::this_thread::get_id());

    // The shared pools too.
    auto pooled = workOn(ThreadPool::shared(TaskPriority::utility), workerThread).start(queue);
    ASSERT_TRUE(pump.runUntil([&] { return pooled.isDone(); }, 10s));
    EXPECT_NE(workerThread, std::this_thread::get_id());
}

TEST(Task, SleepsOnTheQueueClockAndCancelEndsTheWait)
{
    MainQueue queue;
    auto now = MainQueue::Clock::time_point {} + 1h;
    queue.setClock([&] { return now; });
    bool first = false, second = false;
    auto slow = sleeper(30s, first).start(queue);
    auto cut = sleeper(30s, second).start(queue);
    // Brings both tasks to their sleep while the clock still stands at its start; otherwise the
    // 30s would count from a later time.
    queue.drain();
    now += 29s;
    queue.drain();
    EXPECT_FALSE(first);
    cut.cancel();
    // Cancelling only posts the wake-up, so the sleeper goes on in this drain, with 29 of its 30
    // seconds gone.
    queue.drain();
    EXPECT_TRUE(second) << "a cancelled sleep goes on at once";
    now += 1s;
    queue.drain();
    EXPECT_TRUE(first);
    EXPECT_TRUE(slow.isDone() && cut.isDone());
    EXPECT_TRUE(cut.isCancelled());

    // A task cancelled before it runs doesn't wait at all.
    bool third = false;
    auto early = sleeper(30s, third);
    // No wait is pending yet, so this only sets the flag, which the sleep reads before it sets a
    // timer. The body still runs to its end.
    early.cancel();
    early.start(queue);
    queue.drain();
    EXPECT_TRUE(third);
}

namespace {
Task<> viaCompletion(std::function<void(std::exception_ptr)>& saved, bool& ended)
{
    co_await completion([&](std::function<void(std::exception_ptr)> done) { saved = done; });
    ended = true;
}
}

TEST(Task, CompletionCallbacksResumeOnTheQueueOnce)
{
    MainQueue queue;
    std::function<void(std::exception_ptr)> saved;
    bool ended = false;
    auto task = viaCompletion(saved, ended).start(queue);
    queue.drain();
    ASSERT_TRUE(saved);
    saved(nullptr);
    // The answered flag shared by the copies of the completion stops this second call before it
    // can schedule another resumption.
    saved(nullptr);
    EXPECT_FALSE(ended) << "the completion only schedules the resumption";
    queue.drain();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(task.isDone());
}
