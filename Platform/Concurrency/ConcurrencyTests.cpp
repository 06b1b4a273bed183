#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Observable.h"
#include "Platform/Concurrency/SerialQueue.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace qm;
using namespace std::chrono_literals;

TEST(SerialQueue, RunsInOrderOnItsThreadAndSyncWaits)
{
    std::vector<int> order;
    std::thread::id queueThread;
    {
        SerialQueue queue("app.tarnwell.quillmoor.test");
        EXPECT_EQ(queue.label(), "app.tarnwell.quillmoor.test");
        for (int i = 0; i < 100; ++i)
            queue.async([&, i] { order.push_back(i); });
        queue.sync([&] {
            queueThread = std::this_thread::get_id();
            EXPECT_TRUE(queue.isCurrent());
            // Nested sync runs inline rather than deadlocking.
            queue.sync([&] { order.push_back(100); });
        });
        EXPECT_EQ(order.size(), 101u);
        EXPECT_THROW(queue.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
        queue.async([&] { order.push_back(101); });
    } // destruction runs what was sent
    EXPECT_NE(queueThread, std::this_thread::get_id());
    ASSERT_EQ(order.size(), 102u);
    for (int i = 0; i < 102; ++i)
        EXPECT_EQ(order[size_t(i)], i);
}

// The last owner may let go of a queue from one of its own jobs, in the job's body or in what the
// job holds; the queue's thread then finishes without touching freed memory or waiting on itself.
TEST(SerialQueue, LastOwnerLetGoFromItsOwnJob)
{
    for (bool inCapture : { false, true }) {
        std::promise<void> done;
        auto queue = std::make_shared<SerialQueue>("app.tarnwell.quillmoor.test-owner");
        std::weak_ptr<SerialQueue> weak = queue;
        queue->async([&] { std::this_thread::sleep_for(20ms); });
        if (inCapture) {
            queue->async([held = queue] {});
            queue->async([&done] { done.set_value(); });
        } else {
            queue->async([weak, &done] {
                auto self = weak.lock();
                done.set_value();
                std::this_thread::sleep_for(20ms);
            });
        }
        queue.reset();
        done.get_future().wait();
        for (int i = 0; i < 100 && !weak.expired(); ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(weak.expired()) << inCapture;
    }
    // The detached threads get a moment to finish before the process checks for leaks.
    std::this_thread::sleep_for(50ms);
}

TEST(SerialQueue, DelayedWorkRunsInDueOrderAndCancelledWorkNever)
{
    SerialQueue queue("app.tarnwell.quillmoor.test-delayed");
    std::vector<std::string> ran;
    std::promise<void> done;
    auto start = SerialQueue::Clock::now();
    SerialQueue::Clock::time_point firstRan;
    queue.asyncAfter(60ms, [&] {
        ran.push_back("second");
        done.set_value();
    });
    auto cancelled = queue.asyncAfter(10ms, [&] { ran.push_back("cancelled"); });
    queue.asyncAfter(30ms, [&] {
        firstRan = SerialQueue::Clock::now();
        ran.push_back("first");
    });
    cancelled.cancel();
    done.get_future().wait();
    queue.sync([] {});
    EXPECT_EQ(ran, (std::vector<std::string> { "first", "second" }));
    EXPECT_GE(firstRan - start, 30ms);
}

TEST(MainQueue, DrainsReadyWorkAndDelayedWorkByAHandMovedClock)
{
    MainQueue queue;
    auto now = MainQueue::Clock::time_point {};
    queue.setClock([&] { return now; });
    int wakes = 0;
    queue.setWakeHandler([&] { ++wakes; });

    std::vector<int> ran;
    queue.async([&] {
        ran.push_back(1);
        queue.async([&] { ran.push_back(2); }); // sent while draining: same drain
    });
    auto later = queue.asyncAfter(300ms, [&] { ran.push_back(4); });
    queue.asyncAfter(100ms, [&] { ran.push_back(3); });
    auto dropped = queue.asyncAfter(50ms, [&] { ran.push_back(99); });
    dropped.cancel();
    EXPECT_EQ(wakes, 4);

    EXPECT_EQ(queue.drain(), 2u);
    EXPECT_EQ(queue.nextDueTime(), now + 100ms);
    now += 100ms;
    EXPECT_TRUE(queue.hasReadyWork());
    EXPECT_EQ(queue.drain(), 1u);
    later.cancel();
    now += 1s;
    EXPECT_EQ(queue.drain(), 0u);
    EXPECT_EQ(ran, (std::vector<int> { 1, 2, 3 }));
    EXPECT_FALSE(queue.nextDueTime());
}

// A drain with a budget starts no work once the budget is spent, but always the first; what is
// left, and what running work sent, waits for the next drain.
TEST(MainQueue, ADrainForABudgetStopsStartingWorkOnceItIsSpent)
{
    MainQueue queue;
    std::vector<int> ran;
    auto cancelled = queue.asyncAfter(0ms, [&] { ran.push_back(99); });
    cancelled.cancel();
    queue.async([&] {
        ran.push_back(1);
        queue.async([&] { ran.push_back(3); });
    });
    queue.async([&] { ran.push_back(2); });
    EXPECT_EQ(queue.drainFor(0ms), 1u) << "the cancelled work is no turn of its own";
    EXPECT_EQ(ran, (std::vector<int> { 1 }));
    EXPECT_TRUE(queue.hasReadyWork());
    EXPECT_EQ(queue.drainFor(std::chrono::hours(1)), 2u);
    EXPECT_EQ(ran, (std::vector<int> { 1, 2, 3 }));
    EXPECT_EQ(queue.drainFor(0ms), 0u);
}

// Work whose successor runs long ends the turn: a budgeted drain leaves what is ready to the next
// one, however much of its budget is left, while a drain by hand runs it all.
TEST(MainQueue, WorkThatEndsTheTurnLeavesTheRestToTheNextBudgetedDrain)
{
    MainQueue queue;
    std::vector<int> ran;
    queue.async([&] {
        ran.push_back(1);
        queue.endTurn();
    });
    queue.async([&] { ran.push_back(2); });
    EXPECT_EQ(queue.drainFor(std::chrono::hours(1)), 1u);
    EXPECT_EQ(ran, (std::vector<int> { 1 }));
    EXPECT_EQ(queue.drainFor(std::chrono::hours(1)), 1u) << "the next drain starts a turn of its own";
    EXPECT_EQ(ran, (std::vector<int> { 1, 2 }));
    queue.async([&] {
        ran.push_back(3);
        queue.endTurn();
    });
    queue.async([&] { ran.push_back(4); });
    EXPECT_EQ(queue.drain(), 2u);
    EXPECT_EQ(ran, (std::vector<int> { 1, 2, 3, 4 }));
    // Ended outside any drain, the turn is no drain's.
    queue.endTurn();
    queue.async([&] { ran.push_back(5); });
    queue.async([&] { ran.push_back(6); });
    EXPECT_EQ(queue.drainFor(std::chrono::hours(1)), 2u);
}

TEST(Observable, NotifiesOnlyOnRealChangesUntilUnsubscribed)
{
    Observable<std::string> name("Ubuntu");
    std::vector<std::string> seen;
    auto subscription = name.subscribe([&](const std::string& value) { seen.push_back(value); });
    int otherCalls = 0;
    Subscription other = name.subscribe([&](const std::string&) { ++otherCalls; });

    name.set("Ubuntu");
    name.set("Debian");
    name.modify([](std::string& value) { value += " 12"; });
    name.modify([](std::string&) {});
    other.reset();
    name.set("Fedora");
    subscription.reset();
    name.set("Arch");

    EXPECT_EQ(seen, (std::vector<std::string> { "Debian", "Debian 12", "Fedora" }));
    EXPECT_EQ(otherCalls, 2);
    EXPECT_EQ(name.get(), "Arch");
}

TEST(Observable, SubscriptionOutlivingTheValueIsHarmless)
{
    Subscription subscription;
    {
        Observable<int> value(1);
        subscription = value.subscribe([](const int&) {});
    }
    subscription.reset();
}
