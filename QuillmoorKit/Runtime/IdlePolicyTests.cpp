/*
 * Pins down the idle rules and the battery readings with fixed inputs, most of them chosen at the
 * edge where an answer changes. The first tests cover how a policy is worded and how it is kept in
 * a VM's config. The next follow an idle VM through the decision to act, the wait until the next
 * check and the retry after a failed action. The last two turn power source descriptions into a
 * reading and feed readings to the low-battery trigger. Times are passed in as arguments, so no
 * test waits for a clock.
 */
#include "QuillmoorKit/Runtime/IdlePolicy.h"
#include "QuillmoorKit/Runtime/PowerReading.h"
#include "QuillmoorKit/Runtime/RuntimeTestSupport.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    using namespace std::chrono_literals;

    TEST(IdlePolicy, TextsAndSummary)
    {
        // Only whole hours are worded in hours: 60 and 120 divide evenly, while 61 and 90 stay in
        // minutes. One hour takes the singular.
        const std::pair<int64_t, const char*> durations[] = { { 5, "5 min" }, { 59, "59 min" }, { 60, "1 hour" },
            { 61, "61 min" }, { 90, "90 min" }, { 120, "2 hours" }, { 1440, "24 hours" } };
        for (auto& [minutes, text] : durations)
            EXPECT_EQ(IdlePolicy::durationText(minutes), text);
        EXPECT_EQ(IdlePolicy().summary(), "Off");
        EXPECT_EQ((IdlePolicy { IdleAction::pause, 15 }).summary(), "Pause after 15 min");
        EXPECT_EQ((IdlePolicy { IdleAction::suspend, 60 }).summary(), "Suspend after 1 hour");
        // With no action the minutes don't matter, so 30 must not show up in the text.
        EXPECT_EQ((IdlePolicy { IdleAction::none, 30 }).summary(), "Off");
    }

    TEST(IdlePolicy, StoredForm)
    {
        auto config = testing::makeConfig();
        // A config without the key reads as the default policy, not as an error.
        EXPECT_EQ(IdlePolicy::forConfig(config), IdlePolicy::defaultPolicy());
        // Each pair is what is stored and what is read back. Zero minutes comes back as 1, the
        // other values unchanged.
        const std::pair<IdlePolicy, IdlePolicy> roundTrips[] = {
            { { IdleAction::none, 30 }, { IdleAction::none, 30 } },
            { { IdleAction::pause, 0 }, { IdleAction::pause, 1 } },
            { { IdleAction::suspend, 45 }, { IdleAction::suspend, 45 } },
        };
        // All pairs go through the same config, so each store must also replace the entry before
        // it. The policy with no action but 30 minutes still gets an entry.
        for (auto& [stored, read] : roundTrips) {
            stored.store(config);
            EXPECT_TRUE(config.unknownKeys.count(IdlePolicy::key));
            EXPECT_EQ(IdlePolicy::forConfig(config), read);
        }
        // Storing a default-constructed policy removes the entry the loop left behind instead of
        // writing one.
        IdlePolicy().store(config);
        EXPECT_FALSE(config.unknownKeys.count(IdlePolicy::key));

        auto read = [](const char* json) { return IdlePolicy::fromJSON(JSONValue::fromJson(Json::parse(json))); };
        // Missing or fractional minutes fall back to 15 and keep the action, while 2.0 counts as
        // the whole number 2.
        EXPECT_EQ(read(R"({"action":"pause"})"), (IdlePolicy { IdleAction::pause, 15 }));
        EXPECT_EQ(read(R"({"action":"pause","minutes":2.0})"), (IdlePolicy { IdleAction::pause, 2 }));
        EXPECT_EQ(read(R"({"action":"pause","minutes":2.5})"), (IdlePolicy { IdleAction::pause, 15 }));
        // Without a usable action there is no policy at all: the action's case matters, and a
        // missing action or a JSON array gives nothing.
        EXPECT_EQ(read(R"({"action":"Pause","minutes":5})"), std::nullopt);
        EXPECT_EQ(read(R"({"minutes":5})"), std::nullopt);
        EXPECT_EQ(read(R"([1])"), std::nullopt);
    }

    TEST(IdleEvaluator, DecideAndNextCheck)
    {
        Date now = Date {} + 1000000s;
        IdlePolicy pause { IdleAction::pause, 10 }, suspend { IdleAction::suspend, 10 };
        // Ten minutes are 600 seconds and the limit is inclusive: 600 seconds idle acts, 599 does
        // not.
        EXPECT_EQ(
            IdleEvaluator::decide(pause, VMState::running, false, true, now - 600s, now, true), AutoAction::pause);
        EXPECT_EQ(IdleEvaluator::decide(pause, VMState::running, false, true, now - 599s, now, true), std::nullopt);
        EXPECT_EQ(
            IdleEvaluator::decide(suspend, VMState::running, false, true, now - 600s, now, true), AutoAction::suspend);
        // With the last argument false a suspend policy pauses instead of doing nothing.
        EXPECT_EQ(
            IdleEvaluator::decide(suspend, VMState::running, false, true, now - 600s, now, false), AutoAction::pause);
        // An hour is far past the limit, so in these three only the changed flag or the paused
        // state can be what prevents the action.
        EXPECT_EQ(IdleEvaluator::decide(pause, VMState::running, true, true, now - 1h, now, true), std::nullopt);
        EXPECT_EQ(IdleEvaluator::decide(pause, VMState::running, false, false, now - 1h, now, true), std::nullopt);
        EXPECT_EQ(IdleEvaluator::decide(pause, VMState::paused, false, true, now - 1h, now, true), std::nullopt);
        // This many minutes times 60 does not fit in int64_t. The expected result is no action,
        // not a wrapped limit that is already over.
        IdlePolicy huge { IdleAction::pause, INT64_MAX };
        EXPECT_EQ(IdleEvaluator::decide(huge, VMState::running, false, true, now - 1h, now, true), std::nullopt);

        IdlePolicy one { IdleAction::pause, 1 }, ten { IdleAction::pause, 10 }, off { IdleAction::none, 1 };
        // The wait is the time left, kept between 15 and 300 seconds. One minute with two gone is
        // overdue and gives 15, 600 - 500 gives 100, and a full 600 is cut to 300. A policy
        // without an action is passed over: its one minute would have given 60.
        EXPECT_EQ(IdleEvaluator::nextCheckInterval({ { one, now - 2min } }, now, 15, 300), 15);
        EXPECT_EQ(IdleEvaluator::nextCheckInterval({ { ten, now - 500s } }, now, 15, 300), 100);
        EXPECT_EQ(IdleEvaluator::nextCheckInterval({ { ten, now } }, now, 15, 300), 300);
        EXPECT_EQ(IdleEvaluator::nextCheckInterval({ { off, now } }, now, 15, 300), 300);
        EXPECT_EQ(IdleEvaluator::nextCheckInterval({}, now, 15, 300), 300);
    }

    TEST(IdleAttempts, FallBackThenBackOff)
    {
        IdleAttempts attempts;
        EXPECT_EQ(attempts.next(AutoAction::suspend, true), AutoAction::suspend);
        EXPECT_EQ(attempts.next(AutoAction::suspend, true), std::nullopt); // in flight
        attempts.finished(AutoAction::suspend, false);
        // The policy still asks for suspend, but the failure just reported turns the answer into
        // pause.
        EXPECT_EQ(attempts.next(AutoAction::suspend, true), AutoAction::pause);
        attempts.finished(AutoAction::pause, false);
        // Now both actions have failed, so nothing more is tried, whichever one is asked for.
        EXPECT_EQ(attempts.next(AutoAction::pause, true), std::nullopt);
        EXPECT_TRUE(attempts.isBackedOff);
        EXPECT_EQ(attempts.next(AutoAction::suspend, true), std::nullopt);

        // When pausing isn't possible there is nothing to fall back to, so the first request
        // already backs off.
        IdleAttempts cannotPause;
        EXPECT_EQ(cannotPause.next(AutoAction::pause, false), std::nullopt);
        EXPECT_TRUE(cannotPause.isBackedOff);

        // The arguments are the action that failed, the one done instead and the error's text. The
        // text is trimmed and keeps its own full stop; one of blanks only counts as none.
        EXPECT_EQ(IdleAttempts::failureNotice(AutoAction::pause, std::nullopt, std::nullopt),
            "Couldn't pause it automatically. It keeps running until you use it again.");
        EXPECT_EQ(IdleAttempts::failureNotice(AutoAction::suspend, AutoAction::pause, " The disk is full.\n"),
            "Couldn't suspend it automatically: The disk is full. Paused it instead.");
        EXPECT_EQ(IdleAttempts::failureNotice(AutoAction::pause, AutoAction::suspend, "  "),
            "Couldn't pause it automatically. Suspended it instead.");
    }

    TEST(PowerReading, FromSources)
    {
        // Each case gives only the keys it is about; update() lays them over the battery's type.
        auto battery = [](Json extra) {
            Json description = { { "Type", "InternalBattery" } };
            description.update(extra);
            return description;
        };
        struct Case {
            std::vector<Json> sources;
            std::optional<std::string> providing;
            PowerReading expected;
        };
        // The source's own state decides, and the second member of a case stands in when it has
        // none. The UPS is passed over for the battery, and an absent battery counts as none.
        // Percentages are rounded, so 1 of 8 is 12.5 and gives 13. A maximum of 0 gives no
        // percentage, and 110 of 100 is not cut to 100.
        std::vector<Case> cases {
            { {}, std::nullopt, PowerReading::unavailable() },
            { { battery({ { "Is Present", false } }) }, "Battery Power", PowerReading::unavailable() },
            { { Json { { "Type", "UPS" } },
                  battery({ { "Power Source State", "Battery Power" }, { "Current Capacity", 57 },
                      { "Max Capacity", 100 } }) },
                std::nullopt, { true, true, 57 } },
            { { battery({ { "Current Capacity", 1 }, { "Max Capacity", 3 } }) }, "AC Power", { true, false, 33 } },
            { { battery({ { "Current Capacity", 1 }, { "Max Capacity", 8 } }) }, "Battery Power", { true, true, 13 } },
            { { battery({ { "Current Capacity", 5 }, { "Max Capacity", 0 } }) }, std::nullopt,
                { true, false, std::nullopt } },
            { { battery({ { "Current Capacity", 110.0 }, { "Max Capacity", 100 } }) }, std::nullopt,
                { true, false, 110 } },
        };
        for (auto& c : cases)
            EXPECT_EQ(PowerReading::fromSources(c.sources, c.providing), c.expected);
        PowerReading::current(); // reads this host without failing
    }

    TEST(LowBatteryTrigger, OncePerDischarge)
    {
        LowBatteryTrigger trigger;
        auto on = [](int64_t percent) { return PowerReading { true, true, percent }; };
        // The threshold is inclusive: 11 is still above it, 10 fires, and 9 stays quiet because
        // this discharge has already fired. The reading off battery arms the trigger again, so 8
        // fires.
        EXPECT_FALSE(trigger.update(on(11), 10, true));
        EXPECT_TRUE(trigger.update(on(10), 10, true));
        EXPECT_FALSE(trigger.update(on(9), 10, true));
        EXPECT_FALSE(trigger.update(PowerReading { true, false, 9 }, 10, true));
        EXPECT_TRUE(trigger.update(on(8), 10, true));

        // An update while disabled doesn't use up the discharge: the same 5 percent fires as soon
        // as the trigger is enabled.
        LowBatteryTrigger disabled;
        EXPECT_FALSE(disabled.update(on(5), 10, false));
        EXPECT_TRUE(disabled.update(on(5), 10, true));
        EXPECT_EQ(LowBatteryTrigger::effectiveThreshold(0), 10);
        EXPECT_EQ(LowBatteryTrigger::effectiveThreshold(20), 20);
    }

}
}
