/*
 * Checks the balloon arithmetic on its own and then the controller with simulated VMs. The fixture
 * gives the controller its list of VMs, the set of those in front and a manual clock that also
 * drives the queue, so minutes pass at once and the timer fires at an exact second. Starting a VM
 * does not inform the controller; each test does that through activityChanged.
 */
#include "QuillmoorKit/Runtime/MemoryBalloonController.h"
#include "QuillmoorKit/Runtime/RuntimeTestSupport.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    using namespace std::chrono_literals;
    constexpr uint64_t MiB = 1048576, GiB = 1024 * MiB;

    TEST(MemoryBalloonPolicy, TargetsAndDeadlines)
    {
        // 512 MiB lies under the minimum and stays as it is. For 1.5 GiB the half would be 768
        // MiB, so the minimum of 1 GiB applies. The last row has an odd number of MiB and shows
        // the rounding down.
        const std::pair<uint64_t, uint64_t> reduced[] = { { 512 * MiB, 512 * MiB }, { GiB, GiB }, { 3 * GiB / 2, GiB },
            { 2 * GiB, GiB }, { 6 * GiB, 3 * GiB }, { 8 * GiB, 4 * GiB }, { 3 * GiB + 3 * MiB, 1537 * MiB } };
        for (auto& [configured, target] : reduced)
            EXPECT_EQ(MemoryBalloonPolicy::reducedTarget(configured), target) << configured;
        Date t0 = Date {} + 1000000s;
        EXPECT_EQ(MemoryBalloonPolicy::target(6 * GiB, std::nullopt, t0, 120), 6 * GiB);
        // The delay is inclusive: at 119 s the full size still holds, at 120 s the reduced one
        // applies.
        EXPECT_EQ(MemoryBalloonPolicy::target(6 * GiB, t0, t0 + 119s, 120), 6 * GiB);
        EXPECT_EQ(MemoryBalloonPolicy::target(6 * GiB, t0, t0 + 120s, 120), 3 * GiB);
        EXPECT_EQ(MemoryBalloonPolicy::nextDeadline(t0, t0 + 10s, 120), t0 + 120s);
        // At the deadline itself there is nothing left to wait for.
        EXPECT_EQ(MemoryBalloonPolicy::nextDeadline(t0, t0 + 120s, 120), std::nullopt);
        EXPECT_EQ(MemoryBalloonPolicy::nextDeadline(std::nullopt, t0, 120), std::nullopt);
    }

    class BalloonTest : public ::testing::Test {
    protected:
        void SetUp() override
        {
            controller.items = [this] { return items; };
            controller.isInFront = [this](const UUID& id) { return front.count(id) != 0; };
            // The controller's clock has to agree with its queue, or timers would fire at times
            // that don't match the deadlines.
            controller.now = [this] { return time.date; };
        }
        // Starts a VM and adds it to the list the controller reads. The flag sets both the
        // machine's device and the configuration, either of which can make evaluate skip the VM.
        MemoryBalloonController::Item run(uint64_t memoryMB, bool balloon = true)
        {
            auto factory = std::make_shared<testing::SimulatedFactory>(time);
            // A machine with a balloon device, as the builder makes one.
            factory->base.memorySize = memoryMB * MiB;
            factory->base.memoryBalloonDevices = balloon ? 1 : 0;
            auto runner = VMRunner::make(factory, time.queue);
            auto config = testing::makeConfig();
            config.spec.memoryMB = int64_t(memoryMB);
            auto devices = config.devices();
            devices.memoryBalloon = balloon;
            config.setDevices(devices);
            // The folder is kept in the fixture so that it outlasts the runner using it.
            bundles.push_back(std::make_unique<TemporaryFolder>());
            runner->start(VMBundle(bundles.back()->path()), config, {}, true, [](std::exception_ptr) {});
            time.settle();
            MemoryBalloonController::Item item { config.id, runner, config };
            items.push_back(item);
            return item;
        }
        // Reads the value from the machine, to confirm that a target in applied was really sent.
        uint64_t balloonOf(const MemoryBalloonController::Item& item)
        {
            return item.runner->displayMachine()->balloonTargetMemorySize();
        }

        testing::ManualTime time;
        // Holds a reference to the queue, so the time has to be declared before it.
        MemoryBalloonController controller { time.queue };
        std::vector<MemoryBalloonController::Item> items;
        std::set<UUID> front;
        std::vector<std::unique_ptr<TemporaryFolder>> bundles;
    };

    TEST_F(BalloonTest, BackgroundVMIsLoweredAfterTwoMinutesAndRestoredInFront)
    {
        auto item = run(6144);
        // Put in front before the controller hears of the VM, so the first evaluation sends the
        // full size and starts no background time.
        front.insert(item.id);
        controller.activityChanged(item, true);
        EXPECT_TRUE(controller.isObserving());
        EXPECT_EQ(controller.applied().at(item.id), 6 * GiB);

        // This evaluation notes the background start, which puts the deadline at 120 s. The timer
        // waits one second more, so the halved target appears at 121 s.
        front.clear();
        controller.evaluate(); // the window resigned key at t = 0
        time.advance(120s);
        EXPECT_EQ(controller.applied().at(item.id), 6 * GiB); // the timer is due at t = 121 s
        time.advance(1s);
        EXPECT_EQ(controller.applied().at(item.id), 3 * GiB);
        EXPECT_EQ(balloonOf(item), 3 * GiB);

        // Coming back to the front restores the full size in the same evaluation, without a timer.
        front.insert(item.id);
        controller.evaluate();
        EXPECT_EQ(controller.applied().at(item.id), 6 * GiB);

        // The VM stays in the list, but its runner is no longer active, so the controller stops
        // observing.
        item.runner->forceStop([](std::exception_ptr) {});
        time.settle();
        controller.activityChanged(item, false);
        EXPECT_FALSE(controller.isObserving());
        EXPECT_FALSE(controller.applied().count(item.id));
    }

    TEST_F(BalloonTest, BalloonOffLeavesTheVMAlone)
    {
        auto item = run(6144, false);
        controller.activityChanged(item, true);
        // Well past the background delay, so a VM with a balloon would have been lowered by now.
        time.advance(5min);
        EXPECT_FALSE(controller.applied().count(item.id));
    }

}
}
