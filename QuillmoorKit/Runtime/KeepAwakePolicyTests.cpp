/*
 * Checks the awake rules as tables of inputs and expected results, with no VM or real power source
 * involved. The first test covers holding and watching the power source, the second the reason
 * texts and the conversions between modes, strings and titles.
 */
#include "QuillmoorKit/Runtime/KeepAwakePolicy.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    TEST(KeepAwakePolicy, DecisionTable)
    {
        // Busy is one running VM and no transfer.
        KeepAwakeDemand empty, busy { 1, 0 };
        // The first two values are hasBattery and onBattery. The desktop keeps the defaults of
        // PowerReading and is expected to count as mains power.
        PowerReading desktop, mains { true, false, 80 }, battery { true, true, 80 };
        struct Case {
            KeepAwakeDemand demand;
            KeepAwakeMode mode;
            PowerReading power;
            bool hold;
        };
        // The first row pairs an empty demand with a mode that would otherwise hold, which shows
        // that demand is needed as well. The last three differ only in the power reading.
        const Case cases[] = {
            { empty, KeepAwakeMode::whileRunning, desktop, false },
            { busy, KeepAwakeMode::never, mains, false },
            { busy, KeepAwakeMode::whileRunning, battery, true },
            { busy, KeepAwakeMode::whileRunningOnPower, desktop, true },
            { busy, KeepAwakeMode::whileRunningOnPower, mains, true },
            { busy, KeepAwakeMode::whileRunningOnPower, battery, false },
        };
        for (auto& c : cases)
            EXPECT_EQ(KeepAwakePolicy::shouldHold(c.mode, c.demand, c.power), c.hold) << toString(c.mode);
        // Each of the three lines after this one changes a single input of this call, and that is
        // enough to turn the answer to false.
        EXPECT_TRUE(KeepAwakePolicy::watchesPowerSource(KeepAwakeMode::whileRunningOnPower, busy, true));
        EXPECT_FALSE(KeepAwakePolicy::watchesPowerSource(KeepAwakeMode::whileRunningOnPower, busy, false));
        EXPECT_FALSE(KeepAwakePolicy::watchesPowerSource(KeepAwakeMode::whileRunningOnPower, empty, true));
        EXPECT_FALSE(KeepAwakePolicy::watchesPowerSource(KeepAwakeMode::whileRunning, busy, true));
    }

    TEST(KeepAwakePolicy, ReasonsAndModes)
    {
        // The row { 3, 1 } shows a transfer taking precedence over the VM count. In { 2, -1 } the
        // negative transfer count is treated as none, so the text gives the number of VMs.
        const std::pair<KeepAwakeDemand, const char*> reasons[] = {
            { { 0, 0 }, "Quillmoor" },
            { { 0, 2 }, "Quillmoor is downloading or installing an OS" },
            { { 3, 1 }, "Quillmoor is running a VM and installing an OS" },
            { { 1, 0 }, "Quillmoor is running a VM" },
            { { 2, -1 }, "Quillmoor is running 2 VMs" },
        };
        for (auto& [demand, text] : reasons)
            EXPECT_EQ(KeepAwakePolicy::reason(demand), text);

        EXPECT_EQ(KeepAwakeModes::options(false).size(), 2u);
        EXPECT_EQ(KeepAwakeModes::options(true).back(), KeepAwakeMode::whileRunningOnPower);
        EXPECT_EQ(KeepAwakeModes::effective(KeepAwakeMode::whileRunningOnPower, false), KeepAwakeMode::whileRunning);
        EXPECT_EQ(KeepAwakeModes::fromPreference(std::nullopt), KeepAwakeMode::whileRunningOnPower);
        EXPECT_EQ(KeepAwakeModes::fromPreference("bogus"), KeepAwakeMode::whileRunningOnPower);
        EXPECT_EQ(KeepAwakeModes::fromPreference("never"), KeepAwakeMode::never);
        EXPECT_EQ(keepAwakeMode("whileRunning"), KeepAwakeMode::whileRunning);
        // Differs from a valid name only in its first letter.
        EXPECT_FALSE(keepAwakeMode("WhileRunning"));
        EXPECT_EQ(title(KeepAwakeMode::whileRunningOnPower), "While a VM Is Running on Power Adapter");
    }

}
}
