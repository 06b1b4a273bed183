/*
 * Checks the coordinator against real runners on simulated machines, with all work driven by hand
 * through one ManualTime. The fixture connects the coordinator's callbacks to plain lists and
 * counters that a test edits between sleep and wake. Since pauses and resumes are queued, a test
 * has to settle the queue after a notice before it reads a runner's state. The last test uses the
 * tracker alone.
 */
#include "QuillmoorKit/Runtime/RuntimeTestSupport.h"
#include "QuillmoorKit/Runtime/SleepCoordinator.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    using namespace std::chrono_literals;

    class SleepTest : public ::testing::Test {
    protected:
        // Gives each VM its own factory, so `factories.back()->machine` is the machine of the VM
        // added last.
        SleepCoordinator::Item addRunning()
        {
            auto factory = std::make_shared<testing::SimulatedFactory>(time);
            factories.push_back(factory);
            auto runner = VMRunner::make(factory, time.queue);
            runner->start(VMBundle(folder.path()), testing::makeConfig(), {}, true, [](std::exception_ptr) {});
            // The start completes on the queue; without this the VM would not be running yet and
            // `willSleep` would pass over it.
            time.settle();
            SleepCoordinator::Item item { UUID::random(), runner };
            library.push_back(item);
            return item;
        }
        void SetUp() override
        {
            // The callbacks read the fixture's fields when called, so changes made after SetUp
            // count.
            coordinator.items = [this] { return library; };
            coordinator.itemWithID = [this](const UUID& id) -> std::optional<SleepCoordinator::Item> {
                for (auto& item : library)
                    if (item.id == id)
                        return item;
                return std::nullopt;
            };
            coordinator.isAutoPaused = [this](const UUID& id) { return autoPaused.count(id) != 0; };
            coordinator.resetAllIdleClocks = [this] { ++resets; };
            coordinator.cancelIdleTimer = [this] { ++timerCancels; };
        }
        void pause(const SleepCoordinator::Item& item)
        {
            item.runner->pause([](std::exception_ptr) {});
            time.settle();
        }

        // Comes first so that it is destroyed last: the factories and the coordinator refer to it
        // or its queue.
        testing::ManualTime time;
        TemporaryFolder folder;
        std::vector<std::shared_ptr<testing::SimulatedFactory>> factories;
        std::vector<SleepCoordinator::Item> library;
        std::set<UUID> autoPaused;
        int resets = 0, timerCancels = 0;
        SleepCoordinator coordinator { time.queue };
    };

    // Sends four VMs down different paths: one is resumed, one was paused before the sleep, one is
    // claimed by auto-pause during it, and one is stopped during it.
    TEST_F(SleepTest, PausesRunningVMsAndResumesOnlyThose)
    {
        auto running = addRunning();
        auto userPaused = addRunning();
        auto takenOver = addRunning();
        auto stoppedMeanwhile = addRunning();
        // Already paused when the sleep notice comes, so it is never recorded. That is why the
        // tracker holds three of the four.
        pause(userPaused);

        coordinator.willSleep();
        EXPECT_EQ(timerCancels, 1);
        time.settle();
        for (auto& item : { running, takenOver, stoppedMeanwhile })
            EXPECT_EQ(item.runner->state(), VMState::paused);
        EXPECT_EQ(coordinator.tracker.pausedForSleep.size(), 3u);

        // Both changes happen after recording, so the wake has to judge the present state and not
        // trust the recorded list.
        autoPaused.insert(takenOver.id);
        stoppedMeanwhile.runner->forceStop([](std::exception_ptr) {});
        time.settle();

        coordinator.didWake();
        time.settle();
        EXPECT_EQ(running.runner->state(), VMState::running);
        EXPECT_EQ(userPaused.runner->state(), VMState::paused);
        EXPECT_EQ(takenOver.runner->state(), VMState::paused);
        EXPECT_EQ(stoppedMeanwhile.runner->state(), VMState::stopped);
        EXPECT_TRUE(coordinator.tracker.pausedForSleep.empty());
        EXPECT_EQ(resets, 1);

        coordinator.didWake(); // nothing recorded: only the idle clocks restart
        EXPECT_EQ(resets, 2);
    }

    TEST_F(SleepTest, AVMStillPausingAtWakeStaysPaused)
    {
        auto item = addRunning();
        // Set on the machine itself, because the factory's own value was read when the driver was
        // made. The start has finished by now, so the delay applies to the pause.
        factories.back()->machine->stepDelay = 5s;
        coordinator.willSleep();
        time.settle();
        EXPECT_EQ(item.runner->state(), VMState::pausing);
        coordinator.didWake();
        // Lets the pause finish after the wake was handled. The VM ends up paused because no
        // resume was queued for it.
        time.advance(5s);
        EXPECT_EQ(item.runner->state(), VMState::paused);
    }

    // Notices delivered by hand, as the host's notifier would from its own thread.
    struct HandDrivenNotifier : HostSleepNotifier {
        bool start(Handlers given) override
        {
            ++starts;
            *handlers = std::move(given);
            return true;
        }
        // Shared so that the test can still deliver notices after the notifier has moved into the
        // coordinator.
        std::shared_ptr<Handlers> handlers = std::make_shared<Handlers>();
        int starts = 0;
    };

    TEST_F(SleepTest, HostNoticesReachTheCoordinatorOnTheMainQueue)
    {
        auto item = addRunning();
        auto notifier = std::make_unique<HandDrivenNotifier>();
        auto handlers = notifier->handlers;
        // Stays valid after the move because the coordinator keeps the notifier alive.
        auto* raw = notifier.get();
        coordinator.start(std::move(notifier));
        // The second notifier is dropped without replacing the first, which has still been started
        // once.
        coordinator.start(std::make_unique<HandDrivenNotifier>());
        EXPECT_EQ(raw->starts, 1);

        bool ready = false;
        // The handler only queues work, so neither `ready` nor the pause happens before the queue
        // is settled.
        handlers->willSleep([&] { ready = true; });
        EXPECT_FALSE(ready);
        EXPECT_EQ(item.runner->state(), VMState::running);
        time.settle();
        EXPECT_TRUE(ready);
        EXPECT_EQ(item.runner->state(), VMState::paused);

        handlers->didWake();
        EXPECT_EQ(resets, 0);
        time.settle();
        EXPECT_EQ(resets, 1);
        EXPECT_EQ(item.runner->state(), VMState::running);
    }

    // `a` ends in B and `b` in A. Recording returns them in the order given, a then b, while
    // taking them returns b then a, in identifier order. `c` is forgotten in between, so it isn't
    // returned although it is listed as paused, and a second take finds nothing.
    TEST(SleepPauseTracker, WakeOrderAndForget)
    {
        SleepPauseTracker tracker;
        auto a = *UUID::parse("00000000-0000-0000-0000-00000000000B");
        auto b = *UUID::parse("00000000-0000-0000-0000-00000000000A");
        auto c = UUID::random();
        EXPECT_EQ(tracker.recordPaused({ a, b }), (std::vector<UUID> { a, b }));
        tracker.recordPaused({ c });
        tracker.forget(c);
        EXPECT_EQ(tracker.takeResumable({ a, b, c }), (std::vector<UUID> { b, a }));
        EXPECT_TRUE(tracker.takeResumable({ a, b }).empty());
    }

}
}
