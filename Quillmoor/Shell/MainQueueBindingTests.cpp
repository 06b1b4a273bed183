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
