#include "Platform/Concurrency/MainQueue.h"
#include "Quillmoor/Shell/MainQueueBinding.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;

TEST(MainQueueBinding, RunsWorkFromOtherThreadsAndDelayedWorkOnTheEventLoop)
{
    tarnwell::testApplication();
    qm::MainQueue queue;
    quillmoor::MainQueueBinding binding(queue);
    QEventLoop loop;
    std::vector<std::string> order;
    QElapsedTimer clock;
    clock.start();
    qint64 laterAt = 0;
    queue.asyncAfter(80ms, [&] {
        laterAt = clock.elapsed();
        order.push_back("later");
        loop.quit();
    });
    std::thread worker([&] { queue.async([&] { order.push_back("now"); }); });
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    worker.join();
    EXPECT_EQ(order, (std::vector<std::string> { "now", "later" }));
    EXPECT_GE(laterAt, 80);
    EXPECT_LT(laterAt, 2000);
}

// Work another thread sends between a drain and the choice of the next wait is due at the clock's
// very start: it runs at once, and the wait isn't taken from a time the clock can't subtract.
TEST(MainQueueBinding, WaitsForNothingForWorkAlreadyDue)
{
    using Clock = std::chrono::steady_clock;
    auto now = Clock::now();
    struct Case {
        Clock::time_point due;
        int wait;
    };
    for (const auto& c : std::vector<Case> { { Clock::time_point::min(), 0 }, { now - 5s, 0 }, { now, 0 },
             { now + 1us, 1 }, { now + 80ms, 81 }, { now + std::chrono::hours(48), 24 * 3600 * 1000 },
             { Clock::time_point::max(), 24 * 3600 * 1000 } })
        EXPECT_EQ(quillmoor::MainQueueBinding::waitFor(c.due, now), c.wait);
}

// A library's worth of main-queue work held input and painting until all of it ran: a drain gives
// way to the events that came meanwhile once its turn is spent, and goes on after them.
TEST(MainQueueBinding, ADrainGivesWayToOtherEventsOnceItsTurnIsSpent)
{
    tarnwell::testApplication();
    qm::MainQueue queue;
    quillmoor::MainQueueBinding binding(queue);
    std::vector<std::string> order;
    for (auto name : { "1", "2", "3" })
        queue.async([&order, name] {
            order.push_back(name);
            std::this_thread::sleep_for(quillmoor::MainQueueBinding::drainTurn);
        });
    QObject context;
    QMetaObject::invokeMethod(
        &context, [&] { order.push_back("event"); }, Qt::QueuedConnection);
    QEventLoop loop;
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    queue.async([&] { loop.quit(); });
    loop.exec();
    EXPECT_EQ(order, (std::vector<std::string> { "1", "event", "2", "3" }));
}

// Work that work sends during a drain runs in a drain posted when this one ends, behind the
// events this one's work posted (the views' reactions, input meanwhile): posted at once, the next
// drain ran ahead of all of them, and the two drains and the reactions held the thread together.
TEST(MainQueueBinding, WorkSentDuringADrainRunsBehindTheEventsPostedMeanwhile)
{
    tarnwell::testApplication();
    qm::MainQueue queue;
    quillmoor::MainQueueBinding binding(queue);
    std::vector<std::string> order;
    QObject context;
    QEventLoop loop;
    queue.async([&] {
        order.push_back("work");
        queue.async([&] {
            order.push_back("sent by the work");
            loop.quit();
        });
        QMetaObject::invokeMethod(
            &context, [&] { order.push_back("event"); }, Qt::QueuedConnection);
        std::this_thread::sleep_for(quillmoor::MainQueueBinding::drainTurn);
    });
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(order, (std::vector<std::string> { "work", "event", "sent by the work" }));
}

// Work that runs an event loop of its own inside a drain (a modal panel) still has the work sent
// meanwhile run in that loop.
TEST(MainQueueBinding, WorkSentDuringAnEventLoopInsideADrainRunsInThatLoop)
{
    tarnwell::testApplication();
    qm::MainQueue queue;
    quillmoor::MainQueueBinding binding(queue);
    bool ranInside = false, done = false;
    queue.async([&] {
        QEventLoop nested;
        queue.async([&] {
            ranInside = true;
            nested.quit();
        });
        QTimer::singleShot(5000, &nested, &QEventLoop::quit);
        nested.exec();
        done = true;
    });
    QEventLoop loop;
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    queue.async([&] { loop.quit(); });
    loop.exec();
    EXPECT_TRUE(ranInside);
    EXPECT_TRUE(done);
}
