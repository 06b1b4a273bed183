/*
 * Drives a real controller with a fake library, simulated machines and a recording inhibitor, on a
 * queue and clock that move only when a test says so. A typical test changes a VM, the engine or
 * the power state, settles the queue and looks at the assertion's name, which tells both whether
 * one is held and why. The fixture also counts evaluations of the demand, so tests can check how
 * often the controller looked as well as what it decided. The last test covers the power source
 * watch alone.
 */
#include "QuillmoorKit/Runtime/KeepAwakeController.h"
#include "QuillmoorKit/Runtime/PowerSourceWatch.h"
#include "QuillmoorKit/Runtime/RuntimeTestSupport.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    using namespace std::chrono_literals;

    // Records when assertions are made and dropped.
    struct RecordingInhibitor : IdleSleepInhibitor {
        // Logs its release on destruction, so the order of events shows whether two assertions
        // overlapped. It refers to the inhibitor, which must outlive it.
        struct Assertion : IdleSleepAssertion {
            Assertion(RecordingInhibitor& owner, std::string name)
                : owner(owner)
                , name(std::move(name))
            {
            }
            ~Assertion() override { owner.events.push_back("release " + name); }
            RecordingInhibitor& owner;
            std::string name;
        };
        // A failed creation returns null and leaves no event.
        std::unique_ptr<IdleSleepAssertion> create(const std::string& reason) override
        {
            if (fails)
                return nullptr;
            events.push_back("create " + reason);
            return std::make_unique<Assertion>(*this, reason);
        }
        std::vector<std::string> events;
        bool fails = false;
    };

    // SetUp starts a controller on a host with a battery, running on the adapter at 80 percent.
    // With nothing stored, that lets a running VM hold the assertion.
    class KeepAwakeTest : public ::testing::Test {
    protected:
        void makeController(bool hasBattery)
        {
            // On a second call this assignment drops the old controller, whose subscriptions empty
            // engineChanged and powerChanged. That happens before start() below fills them for the
            // new one.
            controller = KeepAwakeController::make(library, inhibitor, hasBattery, preferences, time.queue);
            controller->engineIsTransferring = [this] {
                // The controller asks this once per count of the demand, so the counter equals the
                // number of evaluations.
                ++evaluations;
                return engineBusy;
            };
            controller->observeEngineTransfers = [this](std::function<void(bool)> changed) {
                engineChanged = std::move(changed);
                // Ending the subscription empties the callback, so a test can tell from it whether
                // the controller still listens.
                return Subscription([this] { engineChanged = nullptr; });
            };
            controller->powerReading = [this] { return power; };
            controller->watchPowerSource = [this](std::function<void()> changed) {
                powerChanged = std::move(changed);
                return Subscription([this] { powerChanged = nullptr; });
            };
            controller->start();
        }
        void SetUp() override { makeController(true); }

        // With `start` false the queue isn't settled, so several VMs can be added before the
        // controller sees the first of them.
        std::shared_ptr<VMItem> addVM(bool start = true)
        {
            auto config = testing::makeConfig(GuestOS::linux, "VM " + std::to_string(library.library.size()));
            auto bundle = VMBundle::create(config, folder.path() / (config.name() + ".quillmoor"));
            auto factory = std::make_shared<testing::SimulatedFactory>(time);
            factories.push_back(factory);
            auto item = VMItem::make(config.id, { bundle, config, std::nullopt }, VMRunner::make(factory, time.queue),
                time.queue, &background);
            library.library.push_back(item);
            library.changed();
            if (start) {
                item->runner()->start(bundle, config, {}, true, [](std::exception_ptr) {});
                time.settle();
            }
            return item;
        }
        // An action other than pause or resume forces a stop. Errors are ignored, and the caller
        // settles the queue.
        static void run(const std::shared_ptr<VMItem>& item, VMAction action)
        {
            auto& runner = item->runner();
            if (action == VMAction::pause)
                runner->pause([](std::exception_ptr) {});
            else if (action == VMAction::resume)
                runner->resume([](std::exception_ptr) {});
            else
                runner->forceStop([](std::exception_ptr) {});
        }

        testing::ManualTime time;
        TemporaryFolder folder;
        MainQueue background;
        testing::FakeLibrary library;
        MemoryPreferences preferences;
        std::shared_ptr<RecordingInhibitor> inhibitor = std::make_shared<RecordingInhibitor>();
        std::vector<std::shared_ptr<testing::SimulatedFactory>> factories;
        PowerReading power { true, false, 80 };
        bool engineBusy = false;
        int evaluations = 0;
        std::function<void(bool)> engineChanged;
        std::function<void()> powerChanged;
        // Declared last and so destroyed first, while the library, preferences and queue it refers
        // to, and the callbacks its subscriptions clear, still exist.
        std::shared_ptr<KeepAwakeController> controller;
    };

    TEST_F(KeepAwakeTest, TheAssertionFollowsTheRunningVMsAndIsSwappedWithoutAGap)
    {
        EXPECT_FALSE(controller->isHolding());
        auto first = addVM();
        EXPECT_EQ(controller->assertionName(), "Quillmoor is running a VM");
        auto second = addVM();
        EXPECT_EQ(controller->assertionName(), "Quillmoor is running 2 VMs");
        // The second assertion is created before the first is released, so the computer can't fall
        // asleep between them.
        EXPECT_EQ(inhibitor->events,
            (std::vector<std::string> { "create Quillmoor is running a VM", "create Quillmoor is running 2 VMs",
                "release Quillmoor is running a VM" }));

        // Paused VMs don't count, so pausing both takes the demand from 2 to 0.
        run(first, VMAction::pause);
        run(second, VMAction::pause);
        time.settle();
        EXPECT_FALSE(controller->isHolding());

        // A VM between states still counts.
        factories.back()->machine->stepDelay = 5s;
        // The delay was set on the last factory, which belongs to `second`, so its resume stays
        // halfway until the clock has moved 5 seconds.
        run(second, VMAction::resume);
        time.settle();
        EXPECT_EQ(second->runner()->state(), VMState::resuming);
        EXPECT_EQ(controller->assertionName(), "Quillmoor is running a VM");
        time.advance(5s);
        EXPECT_EQ(controller->assertionName(), "Quillmoor is running a VM");
    }

    // New runners are observed a slice a turn: one observed in a later slice, or changed
    // before it was observed, is counted all the same, and one gone is no longer observed.
    TEST_F(KeepAwakeTest, RunnersObservedOverSeveralUpdatesAreAllFollowed)
    {
        // One runner a turn spreads three VMs over three turns, taken from the end of the list.
        controller->runnersObservedInOneTurn = 1;
        std::vector<std::shared_ptr<VMItem>> items;
        for (int i = 0; i < 3; ++i)
            items.push_back(addVM(false));
        // Started before the queue has run, so its runner isn't observed yet when the change
        // begins.
        items[2]->runner()->start(items[2]->bundle(), *items[2]->config(), {}, true, [](std::exception_ptr) {});
        time.settle();
        EXPECT_EQ(controller->assertionName(), "Quillmoor is running a VM");
        // This VM was observed in the second of the three turns. The test sends no library notice
        // here, so the change has to arrive through that observation.
        items[1]->runner()->start(items[1]->bundle(), *items[1]->config(), {}, true, [](std::exception_ptr) {});
        time.settle();
        EXPECT_EQ(controller->assertionName(), "Quillmoor is running 2 VMs");
        run(items[2], VMAction::forceStop);
        time.settle();
        EXPECT_EQ(controller->assertionName(), "Quillmoor is running a VM");
        // Takes the second VM out while it still runs. The third was stopped just before, so
        // nothing is left to hold for.
        library.library.erase(library.library.begin() + 1);
        library.changed();
        time.settle();
        EXPECT_FALSE(controller->isHolding());
        // `items` keeps the removed runner alive, so its stop could still raise a notice if the
        // controller were observing it.
        int before = evaluations;
        run(items[1], VMAction::forceStop);
        time.settle();
        EXPECT_EQ(evaluations, before) << "a runner gone from the lists is no longer observed";
    }

    // Slices of new runners are observed without reading every VM again for each: at 10,000 VMs
    // each reading took a millisecond or more, once per slice. The states are read again once all
    // are observed.
    TEST_F(KeepAwakeTest, ObservingNewRunnersInSlicesReadsTheListsOnceAfter)
    {
        controller->runnersObservedInOneTurn = 1;
        // Settles what SetUp queued, so that the count taken next starts from a quiet controller.
        time.settle();
        int before = evaluations;
        std::vector<std::shared_ptr<VMItem>> items;
        for (int i = 0; i < 6; ++i)
            items.push_back(addVM(false));
        time.settle();
        // One evaluation finds the six new runners and one follows the last slice. Reading again
        // after each slice would make it seven.
        EXPECT_EQ(evaluations, before + 2);
        EXPECT_FALSE(controller->isHolding());
        items[0]->runner()->start(items[0]->bundle(), *items[0]->config(), {}, true, [](std::exception_ptr) {});
        time.settle();
        EXPECT_EQ(controller->assertionName(), "Quillmoor is running a VM");
    }

    TEST_F(KeepAwakeTest, TriggersBeforeTheNextTurnMakeOneUpdate)
    {
        auto item = addVM();
        int before = evaluations;
        // Four requests come by different ways: the direct one sets the flag at once, the others
        // reach the queue ahead of the update and find it set. So a single evaluation serves them
        // all.
        library.changed();
        library.changed();
        engineChanged(true);
        controller->scheduleUpdate();
        time.settle();
        EXPECT_EQ(evaluations, before + 1);
        // Consecutive equal engine states are delivered once.
        engineChanged(true);
        // engineBusy stayed false throughout; the notice is dropped because it equals the last
        // one, whatever the engine itself reports.
        time.settle();
        EXPECT_EQ(evaluations, before + 1);
    }

    TEST_F(KeepAwakeTest, TransfersAloneHoldTheAssertion)
    {
        struct Case {
            const char* name;
            std::vector<VMItem::InstallPhase> installs;
            bool engine;
            std::optional<std::string> held;
        };
        const std::string transferring = "Quillmoor is downloading or installing an OS";
        // An install that is still waiting counts as much as a running one, while a failed one
        // doesn't count even though it is still listed.
        const Case cases[] = {
            { "waiting install", { { std::nullopt, false } }, false, transferring },
            { "failed install", { { 0.5, true } }, false, std::nullopt },
            { "engine download", {}, true, transferring },
            { "nothing", {}, false, std::nullopt },
        };
        // The cases share one controller and alternate between held and not held, so each also
        // checks the change from the one before.
        for (auto& c : cases) {
            SCOPED_TRACE(c.name);
            library.installs = c.installs;
            engineBusy = c.engine;
            // Setting the fields tells nobody. This notice makes the controller look, and it then
            // asks for the installs and the engine together.
            library.changed();
            time.settle();
            EXPECT_EQ(controller->assertionName(), c.held);
        }
        // With both kinds of demand the name gives both reasons, and the VM's part comes first.
        engineBusy = true;
        addVM();
        EXPECT_EQ(controller->assertionName(), "Quillmoor is running a VM and installing an OS");
    }

    TEST_F(KeepAwakeTest, OnBatteryThePowerSourceIsWatched)
    {
        // In the default mode a VM running on battery power isn't enough to hold, but the
        // controller must watch for the adapter to come back.
        power = { true, true, 50 };
        auto item = addVM();
        EXPECT_FALSE(controller->isHolding());
        EXPECT_TRUE(controller->isWatchingPowerSource());

        power = { true, false, 50 };
        // Stops the test here if nothing is being watched, since calling an empty std::function
        // throws.
        ASSERT_TRUE(powerChanged);
        powerChanged();
        time.settle();
        EXPECT_TRUE(controller->isHolding());

        run(item, VMAction::forceStop);
        time.settle();
        EXPECT_FALSE(controller->isHolding());
        // Without demand the power source can't change the answer, so the watch ends and its
        // callback is gone.
        EXPECT_FALSE(controller->isWatchingPowerSource());
        EXPECT_FALSE(powerChanged);
    }

    TEST_F(KeepAwakeTest, AFailedCreationKeepsTheOldAssertion)
    {
        addVM();
        inhibitor->fails = true;
        addVM();
        EXPECT_TRUE(controller->isHolding());
        // Two VMs run now, but the name still says one: the old assertion stays whole, name
        // included, until a new one exists.
        EXPECT_EQ(controller->assertionName(), "Quillmoor is running a VM");
        inhibitor->fails = false;
        // No notice tells that creation works again. The name still differs from the wanted one,
        // so the next update tries once more.
        controller->update();
        EXPECT_EQ(controller->assertionName(), "Quillmoor is running 2 VMs");
    }

    TEST_F(KeepAwakeTest, StoredModes)
    {
        // On a host without a battery "on power adapter" is "while running".
        makeController(false);
        // Says "on battery" for a host that has none. The cases that hold must do so regardless.
        power = { false, true, std::nullopt };
        struct Case {
            std::optional<Json> stored;
            KeepAwakeMode shown;
            bool holds;
        };
        // Nothing stored, an unknown word and a number all end up at the default, which on this
        // host shows as while running.
        const Case cases[] = {
            { std::nullopt, KeepAwakeMode::whileRunning, true },
            { "whileRunningOnPower", KeepAwakeMode::whileRunning, true },
            { "sometimes", KeepAwakeMode::whileRunning, true },
            { 3, KeepAwakeMode::whileRunning, true },
            { "never", KeepAwakeMode::never, false },
            { "whileRunning", KeepAwakeMode::whileRunning, true },
        };
        addVM();
        KeepAwakeSettingsSection section(preferences, false, controller.get());
        EXPECT_EQ(section.rows(),
            (std::vector<KeepAwakeSettingsSection::Row> {
                { KeepAwakeMode::never, "Never" }, { KeepAwakeMode::whileRunning, "While a VM Is Running" } }));
        for (auto& c : cases) {
            // The controller doesn't observe the preferences, so each case calls update() itself.
            c.stored ? preferences.setValue(KeepAwakeController::preferenceKey, *c.stored)
                     : preferences.remove(KeepAwakeController::preferenceKey);
            controller->update();
            EXPECT_EQ(section.selection(), c.shown);
            EXPECT_EQ(controller->isHolding(), c.holds);
        }
    }

    TEST_F(KeepAwakeTest, ChoosingNeverReleasesAtOnce)
    {
        addVM();
        KeepAwakeSettingsSection section(preferences, true, controller.get());
        // With a battery the power adapter mode is offered as well, which makes three rows instead
        // of two.
        EXPECT_EQ(section.rows().size(), 3u);
        EXPECT_EQ(section.selection(), KeepAwakeMode::whileRunningOnPower);
        ASSERT_TRUE(controller->isHolding());
        // The checks after each choice don't settle the queue, so they pass only if choose()
        // updates the controller before it returns.
        section.choose(KeepAwakeMode::never);
        EXPECT_FALSE(controller->isHolding());
        EXPECT_EQ(preferences.value(KeepAwakeController::preferenceKey), Json("never"));
        section.choose(KeepAwakeMode::whileRunning);
        EXPECT_TRUE(controller->isHolding());
    }

    TEST(PowerSourceWatch, ToldOnlyWhenTheReadingChanges)
    {
        testing::ManualTime time;
        PowerReading reading { true, false, 80 };
        int told = 0;
        // The watch compares readings every 30 seconds, taking them from the last argument instead
        // of the host.
        auto watch = PowerSourceWatch::start([&] { ++told; }, time.queue, 30s, [&] { return reading; });
        // Three intervals pass with an equal reading, so there is nothing to tell.
        time.advance(90s);
        EXPECT_EQ(told, 0);
        reading.onBattery = true;
        time.advance(30s);
        EXPECT_EQ(told, 1);
        // The reading has to change before the watch is dropped. Otherwise the count would stay at
        // 1 even if the watch were still running.
        reading.percent = 79;
        watch.reset();
        time.advance(90s);
        EXPECT_EQ(told, 1);
    }

}
}
