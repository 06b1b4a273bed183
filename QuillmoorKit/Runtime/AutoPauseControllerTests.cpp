/*
 * Drives the controller through simulated VMs, fake windows and a hand-moved clock, and checks
 * which VMs end up paused, marked or with a notice. The fixture replaces the collaborators, addVM
 * starts a VM and reports it to the controller, and time.advance or time.settle lets queued work
 * run before the checks. The first tests cover idle timing, input, failures and sleep; the later
 * ones cover the battery, mostly with windowless VMs that the idle check leaves alone.
 */
#include "QuillmoorKit/Runtime/AutoPauseController.h"
#include "QuillmoorKit/Runtime/RuntimeTestSupport.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    using namespace std::chrono_literals;

    // The 5 is in minutes: the first check falls due 300 s after the VM starts.
    const IdlePolicy pauseAfter5 { IdleAction::pause, 5 };

    class AutoPauseTest : public ::testing::Test {
    protected:
        void SetUp() override
        {
            // The controller and the queue follow the same manual time, so idle time and timers
            // advance together without real waiting.
            controller->now = [this] { return time.date; };
            controller->activity = &activity;
            controller->sleepCoordinator = &coordinator;
            controller->powerReading = [this] { return power; };
            controller->watchPowerSource = [this](std::function<void()> changed) {
                // The callback is kept for tests to call, and cleared when the subscription is
                // dropped, so an empty powerChanged proves that monitoring has let go of it.
                powerChanged = std::move(changed);
                return Subscription([this] { powerChanged = nullptr; });
            };
        }

        struct VMOptions {
            IdlePolicy policy = pauseAfter5;
            bool window = true;
            bool disposable = false;
            // Off by default, so a VM can't save its state and suspending falls back to a pause.
            bool savable = false;
        };
        std::shared_ptr<VMItem> addVM(VMOptions options)
        {
            // The running count gives each VM its own name, and thereby its own bundle path in the
            // shared folder.
            auto config = testing::makeConfig(GuestOS::linux, "VM " + std::to_string(++count));
            options.policy.store(config);
            auto bundle = VMBundle::create(config, folder.path() / (config.name() + ".quillmoor"));
            std::shared_ptr<testing::SimulatedFactory> factory = options.savable
                ? std::make_shared<testing::SavableFactory>(time)
                : std::make_shared<testing::SimulatedFactory>(time);
            factories.push_back(factory);
            auto runner = VMRunner::make(factory, time.queue);
            runner->now = [this] { return time.date; };
            auto item = VMItem::make(config.id, { bundle, config, std::nullopt }, runner, time.queue, &background);
            (options.disposable ? library.disposable : library.library).push_back(item);
            if (options.window)
                windows.windows.insert(item->id());
            runner->start(bundle, config, {}, true, [](std::exception_ptr) {});
            time.settle();
            // Checked before the controller hears of the VM, so a low battery can't have paused it
            // yet.
            EXPECT_EQ(runner->state(), VMState::running);
            // The test plays the library's run-activity fan-out by hand here; the first such call
            // is what starts monitoring.
            controller->activityChanged(item, true);
            return item;
        }
        void stop(const std::shared_ptr<VMItem>& item)
        {
            item->runner()->forceStop([](std::exception_ptr) {});
            // The stop must be complete first, because activityChanged looks at the run states to
            // decide whether monitoring ends.
            time.settle();
            controller->activityChanged(item, false);
        }
        void setPower(bool onBattery, int64_t percent)
        {
            power = PowerReading { true, onBattery, percent };
            // Calls the check directly instead of through the power notice; settle then runs the
            // suspends and pauses it queued for each VM.
            controller->checkBattery();
            time.settle();
        }
        static VMState state(const std::shared_ptr<VMItem>& item) { return item->runner()->state(); }

        testing::ManualTime time;
        TemporaryFolder folder;
        MainQueue background;
        testing::FakeLibrary library;
        testing::FakeWindows windows;
        MemoryPreferences preferences;
        VMActivity activity { time.queue };
        SleepCoordinator coordinator { time.queue };
        // Mains power at 100 percent, so starting a VM doesn't set off the low-battery action
        // unless a test asks for it.
        PowerReading power { true, false, 100 };
        std::function<void()> powerChanged;
        std::vector<std::shared_ptr<testing::SimulatedFactory>> factories;
        int count = 0;
        // Built from references to the fakes above, so it has to be declared after them; it is
        // then also destroyed before them.
        std::shared_ptr<AutoPauseController> controller
            = AutoPauseController::make(library, windows, preferences, time.queue);
    };

    TEST_F(AutoPauseTest, OnlyABackgroundWindowIsPausedWhenIdle)
    {
        auto background = addVM({});
        auto windowless = addVM({ .window = false });
        auto front = addVM({});
        auto noPolicy = addVM({ .policy = IdlePolicy {} });
        // Set after the VMs were added, without a window notice: evaluate asks which window is in
        // front at each check.
        windows.front = front->id();
        EXPECT_TRUE(controller->isMonitoring());

        time.advance(4min);
        EXPECT_EQ(state(background), VMState::running);
        // Six minutes in all, past the five of the policy, with room for the check to come.
        time.advance(2min);
        EXPECT_EQ(state(background), VMState::paused);
        EXPECT_TRUE(controller->isAutoPaused(*background));
        // Long enough to show that a missing window, a place in front or an empty policy rules out
        // a pause, rather than just delaying it.
        time.advance(2h);
        for (auto& item : { windowless, front, noPolicy })
            EXPECT_EQ(state(item), VMState::running);
        EXPECT_EQ(controller->autoPaused(), (std::set<UUID> { background->id() }));
        EXPECT_TRUE(controller->notices().empty());
    }

    TEST_F(AutoPauseTest, ChecksComeAtTheSoonestDeadlineWithinBounds)
    {
        auto soon = addVM({ .policy = { IdleAction::pause, 5 } });
        auto late = addVM({ .policy = { IdleAction::pause, 60 } });
        // Seconds until the queue's next timed work, or -1 if there is none.
        auto dueIn = [&] {
            auto due = time.queue.nextDueTime();
            return due ? std::chrono::duration_cast<std::chrono::seconds>(*due - time.tick).count() : -1;
        };
        // Deadlines lie at 300 s and 3600 s, and the sooner one sets the timer.
        EXPECT_EQ(dueIn(), 300);
        time.advance(300s);
        EXPECT_EQ(state(soon), VMState::paused);
        EXPECT_EQ(state(late), VMState::running);
        // The paused VM no longer counts. The other has 3300 s left, which the upper bound cuts to
        // 300 s.
        EXPECT_EQ(dueIn(), 300);

        // A deadline 5 s away still waits the minimum.
        auto near = addVM({});
        time.advance(295s);
        // Five seconds short of the deadline. The window change sets the timer anew but keeps the
        // background VM's clock.
        controller->windowsChanged();
        EXPECT_EQ(dueIn(), 15);
        time.advance(15s);
        EXPECT_EQ(state(near), VMState::paused);
    }

    TEST_F(AutoPauseTest, InputInAnAutoPausedWindow)
    {
        auto item = addVM({});
        time.advance(6min);
        ASSERT_TRUE(controller->isAutoPaused(*item));

        WindowRect content { 0, 0, 800, 600 };
        // The screen is 40 shorter than the content, so height 580 lies between the two and 610
        // lies outside both.
        WindowRect screen { 0, 0, 800, 560 };
        using Kind = WindowInputEvent::Kind;
        struct Case {
            const char* name;
            WindowInputEvent event;
            bool resumes;
        };
        // The resuming case has to come last, because it takes the mark away and the other cases
        // need an auto-paused VM.
        const Case cases[] = {
            { "scroll", { Kind::scrollWheel, item->id(), false, { 10, 10 }, content, screen }, false },
            { "command key", { Kind::keyDown, item->id(), true, {}, content, screen }, false },
            { "title bar", { Kind::mouseDown, item->id(), false, { 10, 610 }, content, screen }, false },
            { "toolbar below the screen", { Kind::mouseDown, item->id(), false, { 10, 580 }, content, screen }, false },
            { "another window", { Kind::mouseDown, UUID::random(), false, { 10, 10 }, content, screen }, false },
            { "click on the screen", { Kind::mouseDown, item->id(), false, { 10, 10 }, content, screen }, true },
        };
        for (auto& c : cases) {
            SCOPED_TRACE(c.name);
            // Time moves before each event, so a restarted clock can be told from an untouched
            // one.
            time.advance(1min);
            auto before = controller->lastInput(item->id());
            ASSERT_TRUE(windows.inputHandler);
            EXPECT_EQ(windows.inputHandler(c.event), c.resumes);
            // Input that doesn't resume the VM still counts as use, while an event for an unknown
            // VM must leave this clock alone.
            if (c.event.vm == item->id())
                EXPECT_EQ(controller->lastInput(item->id()), time.date);
            else
                EXPECT_EQ(controller->lastInput(item->id()), before);
        }
        // Exactly one resume for the whole table: none of the earlier cases asked the library for
        // anything.
        EXPECT_EQ(library.performed, (std::vector<std::pair<VMAction, UUID>> { { VMAction::resume, item->id() } }));
        time.settle();
        EXPECT_EQ(state(item), VMState::running);
        EXPECT_TRUE(controller->autoPaused().empty());

        // Without a screen view any press in the content area resumes.
        EXPECT_TRUE(
            AutoPauseController::shouldResume({ Kind::mouseDown, item->id(), false, { 10, 580 }, content, {} }));
        EXPECT_TRUE(AutoPauseController::shouldResume({ Kind::keyDown, item->id(), false, {}, content, {} }));
    }

    TEST_F(AutoPauseTest, ResumedFromAMenuLosesTheMarkAndGetsAFreshClock)
    {
        auto item = addVM({});
        time.advance(6min);
        ASSERT_TRUE(controller->isAutoPaused(*item));
        time.advance(1min);
        // Resumed on the runner itself, past the controller, so only its watch on the run state
        // can notice.
        item->runner()->resume([](std::exception_ptr) {});
        time.settle();
        EXPECT_FALSE(controller->autoPaused().count(item->id()));
        EXPECT_EQ(controller->lastInput(item->id()), time.date);
        // Four minutes after the resume is still within the policy. Had the old clock gone on, the
        // VM would have been paused again by now.
        time.advance(4min);
        EXPECT_EQ(state(item), VMState::running);
        time.advance(2min);
        EXPECT_EQ(state(item), VMState::paused);
    }

    TEST_F(AutoPauseTest, ABusyVMIsBackedOffWithANoticeUntilItsClockIsReset)
    {
        auto item = addVM({});
        // A VM with an activity under way refuses to be paused, which makes the automatic action
        // fail.
        ASSERT_TRUE(activity.begin(item->id(), "Copying", false));
        time.advance(6min);
        EXPECT_EQ(state(item), VMState::running);
        EXPECT_EQ(controller->notices().at(item->id()),
            "Couldn't pause it automatically: It can't be paused right now. It keeps running until you use it again.");
        // The only VM is backed off, so there is nothing to set a timer for.
        EXPECT_FALSE(controller->hasIdleTimer());

        activity.end(item->id());
        // The end of the activity alone doesn't bring a retry; only a fresh clock does.
        time.advance(1h);
        EXPECT_EQ(state(item), VMState::running);

        controller->resetIdleClock(item);
        EXPECT_TRUE(controller->notices().empty());
        time.advance(6min);
        EXPECT_EQ(state(item), VMState::paused);
    }

    TEST_F(AutoPauseTest, SuspendPolicyPausesWhereNoStateCanBeSaved)
    {
        // A failed suspend's notice goes again once the fallback pause succeeds.
        struct Case {
            const char* name;
            VMOptions options;
            std::optional<VMProblem> spaceProblem;
        };
        const IdlePolicy suspendAfter5 { IdleAction::suspend, 5 };
        // The first two can't suspend at all, so a pause is chosen from the start. The third tries
        // to suspend, fails the space check and falls back.
        const Case cases[] = {
            { "this build's machines", { .policy = suspendAfter5 }, std::nullopt },
            { "a disposable run", { .policy = suspendAfter5, .disposable = true, .savable = true }, std::nullopt },
            { "too little space", { .policy = suspendAfter5, .savable = true },
                VMProblem("Not Enough Space to Suspend", "Too little room.") },
        };
        for (auto& c : cases) {
            SCOPED_TRACE(c.name);
            // Set anew for each case, so the lack of space can't leak from one into the next.
            library.spaceProblem = c.spaceProblem;
            auto item = addVM(c.options);
            time.advance(6min);
            EXPECT_EQ(state(item), VMState::paused);
            EXPECT_TRUE(controller->isAutoPaused(*item));
            EXPECT_TRUE(controller->notices().empty());
            // Stopped so that each case begins without active VMs and with monitoring off.
            stop(item);
        }
    }

    TEST_F(AutoPauseTest, AVMPausedForSleepIsAdoptedAndAUserPauseIsLeftAlone)
    {
        // Without windows neither VM is touched by the idle check, so the pauses here come from
        // sleep, the user or the direct calls.
        auto sleeper = addVM({ .window = false });
        auto userPaused = addVM({ .window = false });
        controller->connect(coordinator);
        coordinator.items = [this] {
            std::vector<SleepCoordinator::Item> items;
            for (auto& item : library.library)
                items.push_back({ item->id(), item->runner() });
            return items;
        };
        coordinator.itemWithID = [this](const UUID& id) -> std::optional<SleepCoordinator::Item> {
            auto item = library.itemWithID(id);
            return item ? std::optional<SleepCoordinator::Item>({ item->id(), item->runner() }) : std::nullopt;
        };
        // Paused before the host sleeps, so the coordinator finds this VM already paused and
        // doesn't record it as its own.
        userPaused->runner()->pause([](std::exception_ptr) {});
        time.settle();
        coordinator.willSleep();
        time.settle();
        ASSERT_EQ(state(sleeper), VMState::paused);

        for (auto& item : { sleeper, userPaused }) {
            std::exception_ptr error;
            // Both VMs are paused already, so the completion runs before the call returns and may
            // refer to the local variable.
            controller->pauseForIdle(item, [&](std::exception_ptr e) { error = e; });
            EXPECT_FALSE(error);
        }
        EXPECT_EQ(controller->autoPaused(), (std::set<UUID> { sleeper->id() }));
        EXPECT_FALSE(coordinator.tracker.pausedForSleep.count(sleeper->id()));

        // Waking resumes what the tracker still lists. The adopted VM was taken off that list, so
        // it stays paused.
        coordinator.didWake();
        time.settle();
        EXPECT_EQ(state(sleeper), VMState::paused);
        EXPECT_TRUE(controller->isAutoPaused(*sleeper));
        EXPECT_EQ(state(userPaused), VMState::paused);
    }

    TEST_F(AutoPauseTest, MonitoringEndsWhenEveryVMStops)
    {
        auto first = addVM({});
        auto second = addVM({});
        stop(first);
        // One VM is still active, so the first stop must not end monitoring.
        EXPECT_TRUE(controller->isMonitoring());
        stop(second);
        EXPECT_FALSE(controller->isMonitoring());
        EXPECT_FALSE(controller->hasIdleTimer());
        // Empty handlers show that the subscriptions were really dropped, not just the flag
        // cleared.
        EXPECT_FALSE(windows.inputHandler);
        EXPECT_FALSE(windows.windowChangeHandler);
        EXPECT_FALSE(powerChanged);
        EXPECT_FALSE(controller->lastInput(first->id()));
    }

    // Low battery.

    TEST_F(AutoPauseTest, LowBatteryActsOncePerDischarge)
    {
        auto running = addVM({ .window = false });
        auto paused = addVM({ .window = false });
        // Paused by the user beforehand; the battery action must leave it unmarked.
        paused->runner()->pause([](std::exception_ptr) {});
        time.settle();

        setPower(true, 12);
        // With no preference set the threshold is 10 percent, so 12 doesn't fire and 10 does.
        EXPECT_EQ(state(running), VMState::running);
        setPower(true, 10);
        // Neither can be saved by this build's drivers: the running one is paused instead.
        EXPECT_EQ(state(running), VMState::paused);
        EXPECT_TRUE(controller->isAutoPaused(*running));
        EXPECT_FALSE(controller->isAutoPaused(*paused));
        EXPECT_TRUE(controller->notices().empty());

        auto later = addVM({ .window = false });
        // The action for this discharge is spent, so a VM started later keeps running though the
        // charge falls further.
        setPower(true, 9);
        setPower(true, 8);
        EXPECT_EQ(state(later), VMState::running);

        // Mains power ends the discharge. The next low reading on battery fires again and now
        // reaches the later VM.
        setPower(false, 8);
        setPower(true, 9);
        EXPECT_EQ(state(later), VMState::paused);
    }

    TEST_F(AutoPauseTest, BatteryThresholdAndSwitch)
    {
        struct Case {
            std::optional<Json> threshold;
            std::optional<Json> enabled;
            int64_t percent;
            bool fires;
        };
        // Unset, 0 and text all act as a threshold of 10. The limit itself counts: with 30 set, 30
        // percent fires and 31 doesn't. With the switch off even 1 percent does nothing.
        const Case cases[] = {
            { std::nullopt, std::nullopt, 10, true },
            { std::nullopt, std::nullopt, 11, false },
            { 0, std::nullopt, 10, true },
            { 30, std::nullopt, 30, true },
            { 30, std::nullopt, 31, false },
            { "many", std::nullopt, 10, true },
            { std::nullopt, false, 1, false },
        };
        auto item = addVM({ .window = false });
        for (auto& c : cases) {
            SCOPED_TRACE(c.percent);
            c.threshold ? preferences.setValue(AutoPauseController::batteryThresholdKey, *c.threshold)
                        : preferences.remove(AutoPauseController::batteryThresholdKey);
            c.enabled ? preferences.setValue(AutoPauseController::batterySuspendKey, *c.enabled)
                      : preferences.remove(AutoPauseController::batterySuspendKey);
            // Full mains power starts a new cycle, so an earlier case that fired can't keep this
            // one from firing.
            setPower(false, 100);
            setPower(true, c.percent);
            EXPECT_EQ(state(item), c.fires ? VMState::paused : VMState::running);
            EXPECT_EQ(controller->battery().firedThisCycle, c.fires);
            if (c.fires) {
                // The next case expects to start from a running VM.
                item->runner()->resume([](std::exception_ptr) {});
                time.settle();
            }
        }
        // Switched on again below the threshold: the settings' re-check fires at once.
        preferences.setValue(AutoPauseController::batterySuspendKey, true);
        // The last case was at 1 percent with the switch off and didn't use up the action, so the
        // same reading fires now.
        setPower(true, 1);
        EXPECT_EQ(state(item), VMState::paused);
    }

    TEST_F(AutoPauseTest, ChangedBatterySettingsLookAgainOnlyWhileVMsRun)
    {
        power = PowerReading { true, true, 20 };
        preferences.setValue(AutoPauseController::batteryThresholdKey, 25);
        controller->batterySettingsChanged();
        time.settle();
        // Nothing ran: this discharge's action is still to come.
        EXPECT_FALSE(controller->battery().firedThisCycle);
        // The first VM starts monitoring, which checks the battery: 20 percent is below the
        // threshold of 25. The pause is queued, so it takes the settle after this.
        auto item = addVM({ .window = false });
        time.settle();
        EXPECT_EQ(state(item), VMState::paused);

        setPower(false, 100);
        item->runner()->resume([](std::exception_ptr) {});
        time.settle();
        preferences.setValue(AutoPauseController::batteryThresholdKey, 15);
        // Both readings are above the lowered threshold of 15, so this new discharge hasn't acted
        // yet.
        setPower(true, 20);
        setPower(true, 19);
        EXPECT_EQ(state(item), VMState::running);
        // Raising the threshold to 20 puts the present 19 percent below it, so the re-check fires
        // without a new power notice.
        preferences.setValue(AutoPauseController::batteryThresholdKey, 20);
        controller->batterySettingsChanged();
        time.settle();
        EXPECT_EQ(state(item), VMState::paused);
    }

    TEST_F(AutoPauseTest, LowBatteryFallsBackAndLeavesNotices)
    {
        // This affects only the savable, non-disposable VM, since the other two are never asked to
        // suspend.
        library.spaceProblem = VMProblem("Not Enough Space to Suspend", "Too little room.");
        auto noSpace = addVM({ .window = false, .savable = true });
        auto disposable = addVM({ .window = false, .disposable = true, .savable = true });
        auto busy = addVM({ .window = false });
        ASSERT_TRUE(activity.begin(busy->id(), "Copying", false));

        // A power notice reaches the check through the main queue.
        power = PowerReading { true, true, 5 };
        ASSERT_TRUE(powerChanged);
        // Stands for a notice from the system. The relay hands it to the queue, so the check and
        // the actions happen in the settle below.
        powerChanged();
        time.settle();

        EXPECT_EQ(state(noSpace), VMState::paused);
        EXPECT_EQ(state(disposable), VMState::paused);
        EXPECT_EQ(state(busy), VMState::running);
        // The disposable run has no notice, because it went straight to a pause that worked. The
        // first VM's notice stays, since its suspend did fail.
        EXPECT_EQ(controller->notices(),
            (std::map<UUID, std::string> {
                { noSpace->id(), "Couldn't suspend it automatically: Too little room. Paused it instead." },
                { busy->id(),
                    "Couldn't pause it automatically: It can't be paused right now. It keeps running until you use "
                    "it again." } }));
        // The busy VM is missing: its pause was refused before any mark was set.
        EXPECT_EQ(controller->autoPaused(), (std::set<UUID> { noSpace->id(), disposable->id() }));
    }

}
}
