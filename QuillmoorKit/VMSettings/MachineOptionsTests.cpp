/*
 * Runs the per-VM options against bundles on disk, with scripted answers in place of a person.
 * Each test adds its bundles before `makeModel` and then looks up the items by name. Results are
 * read back from the bundle's file, from the item's own copy or from both, which shows that a
 * change is stored at once.
 */
#include "QuillmoorKit/AppModel/AppModelFixture.h"
#include "QuillmoorKit/Runtime/NestedVirtualization.h"
#include "QuillmoorKit/VMSettings/MachineOptions.h"

namespace qm::testing {
namespace {

    using MachineOptionsTest = AppModelFixture;

    // The steps build on each other: each call merges into the policy the one before it stored.
    TEST_F(MachineOptionsTest, IdlePolicyIsStoredAtOnceAndOnlyWhenNotTheDefault)
    {
        auto bundle = addBundle(config(GuestOS::linux, "Idler"));
        makeModel();
        auto vm = item("Idler");
        EXPECT_TRUE(MachineOptions::isShown(*vm));
        EXPECT_FALSE(MachineOptions::idleNote(*vm, nullptr));

        // Only the action is given, so the 15 minutes come from the default policy.
        MachineOptions::setIdlePolicy(vm, IdleAction::pause, std::nullopt, nullptr);
        EXPECT_EQ(IdlePolicy::forConfig(bundle.readConfig()), (IdlePolicy { IdleAction::pause, 15 }));
        EXPECT_EQ(IdlePolicy::forConfig(*vm->config()).summary(), "Pause after 15 min");
        EXPECT_EQ(MachineOptions::idleNote(*vm, nullptr), std::optional<std::string>(IdlePolicy::explanation));
        // The reverse case: only the delay is given, and the stored pause action stays.
        MachineOptions::setIdlePolicy(vm, std::nullopt, 60, nullptr);
        EXPECT_EQ(IdlePolicy::forConfig(*vm->config()).summary(), "Pause after 1 hour");

        // "Do Nothing" with the default delay leaves no key behind; with another delay it keeps it.
        MachineOptions::setIdlePolicy(vm, IdleAction::none, 15, nullptr);
        EXPECT_FALSE(bundle.readConfig().unknownKeys.count(IdlePolicy::key));
        // Suspend after 30 minutes comes first so that a delay other than the default is stored.
        // Turning the action off without naming a delay must then keep the 30.
        MachineOptions::setIdlePolicy(vm, IdleAction::suspend, 30, nullptr);
        MachineOptions::setIdlePolicy(vm, IdleAction::none, std::nullopt, nullptr);
        EXPECT_EQ(IdlePolicy::forConfig(bundle.readConfig()), (IdlePolicy { IdleAction::none, 30 }));
        EXPECT_EQ(IdlePolicy::forConfig(*vm->config()).summary(), "Off");

        // A delay that isn't offered becomes 15 minutes with the next change.
        auto odd = *vm->config();
        // Stored directly, since `setIdlePolicy` would turn the 10 into 15 before it reached the
        // file.
        IdlePolicy { IdleAction::pause, 10 }.store(odd);
        vm->saveConfig(odd);
        MachineOptions::setIdlePolicy(vm, IdleAction::suspend, std::nullopt, nullptr);
        EXPECT_EQ(IdlePolicy::forConfig(bundle.readConfig()), (IdlePolicy { IdleAction::suspend, 15 }));
    }

    TEST_F(MachineOptionsTest, NestedVirtualizationForStoppedLinuxGuestsAsksBeforeDroppingASavedState)
    {
        auto linuxConfig = config(GuestOS::linux, "Nested");
        auto bundle = addBundle(linuxConfig);
        writeSavedState(bundle, linuxConfig);
        auto pending = config(GuestOS::macOS, "Installing");
        pending.pendingInstall = PendingInstall {};
        addBundle(pending);
        makeModel();
        auto vm = item("Nested");
        EXPECT_TRUE(MachineOptions::offersNestedVirtualization(*vm, true));
        EXPECT_FALSE(MachineOptions::offersNestedVirtualization(*vm, false));
        // The macOS guest is what rules this out; `offersNestedVirtualization` doesn't look at the
        // pending install, which `isShown` does.
        EXPECT_FALSE(MachineOptions::offersNestedVirtualization(*item("Installing"), true));
        EXPECT_FALSE(MachineOptions::isShown(*item("Installing")));

        // The name is wrapped in Unicode isolate marks, as `VMFormat::isolated` does in the alert,
        // so the scripted question has to carry them too.
        std::string question = "Discard the Saved State of “\u2068Nested\u2069”?";
        // The answers are used in order: Cancel for the first call, Discard and Change for the
        // second.
        prompter.answer(question, 1);
        prompter.answer(question, 0);
        MachineOptions::setNestedVirtualization(vm, true, prompter);
        EXPECT_TRUE(vm->hasSavedState()) << "Cancel changes nothing";
        EXPECT_FALSE(NestedVirtualization::isEnabled(bundle.readConfig()));

        MachineOptions::setNestedVirtualization(vm, true, prompter);
        EXPECT_FALSE(vm->hasSavedState());
        EXPECT_TRUE(NestedVirtualization::isEnabled(bundle.readConfig()));
        EXPECT_EQ(prompter.asked.front().alert.buttons.front().title, "Discard and Change");

        // The saved state is gone by now, so this change goes through without a question and the
        // count of questions stays at two.
        MachineOptions::setNestedVirtualization(vm, false, prompter);
        EXPECT_FALSE(bundle.readConfig().unknownKeys.count(NestedVirtualization::key)) << "off removes the key";
        EXPECT_EQ(prompter.asked.size(), 2u);

        model->start(vm, false);
        settle();
        EXPECT_EQ(MachineOptions::nestedVirtualizationTooltip(*vm), "Shut down the VM to change this.");
        // The setting is off and on is asked for, so the early return for an unchanged value
        // doesn't apply: it is the running state that stops this call.
        MachineOptions::setNestedVirtualization(vm, true, prompter);
        EXPECT_FALSE(NestedVirtualization::isEnabled(bundle.readConfig())) << "a running VM keeps its setting";
    }

}
}
