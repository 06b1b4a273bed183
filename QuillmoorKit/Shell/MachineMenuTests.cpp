#include "QuillmoorKit/Shell/MachineMenu.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    using MachineMenu::Command;

    MachineMenu::Facts vm(VMState state, GuestOS guest = GuestOS::linux)
    {
        MachineMenu::Facts facts;
        facts.hasItem = true;
        facts.rules.state = state;
        facts.rules.canSaveState = true;
        facts.hasDriver = state != VMState::stopped;
        facts.hasConfig = true;
        facts.isInstalled = true;
        facts.guest = guest;
        return facts;
    }

    const MachineMenu::Entry& find(const std::vector<MachineMenu::Entry>& entries, Command command)
    {
        for (auto& entry : entries)
            if (entry.command == command)
                return entry;
        throw std::runtime_error("entry missing");
    }
    bool has(const std::vector<MachineMenu::Entry>& entries, Command command)
    {
        for (auto& entry : entries)
            if (entry.command == command)
                return true;
        return false;
    }

    TEST(MachineMenuTest, WithoutAFocusedVMEverythingIsDisabled)
    {
        auto entries = MachineMenu::entries({});
        EXPECT_FALSE(has(entries, Command::startInRecovery));
        for (auto& entry : entries)
            EXPECT_FALSE(entry.enabled) << entry.title;
        EXPECT_EQ(entries.front().title, "Start");
        EXPECT_EQ(entries.front().shortcut, "Ctrl+R");
    }

    TEST(MachineMenuTest, StartResumeAndTheRunActionsFollowTheRules)
    {
        auto suspended = vm(VMState::stopped);
        suspended.hasSavedState = true;
        auto entries = MachineMenu::entries(suspended);
        EXPECT_EQ(find(entries, Command::start).title, "Resume");
        EXPECT_TRUE(find(entries, Command::start).enabled);
        EXPECT_TRUE(find(entries, Command::discardSavedState).enabled);
        EXPECT_TRUE(find(entries, Command::remove).enabled);

        entries = MachineMenu::entries(vm(VMState::paused));
        EXPECT_TRUE(find(entries, Command::resume).enabled);
        EXPECT_FALSE(has(entries, Command::start));

        entries = MachineMenu::entries(vm(VMState::running));
        EXPECT_FALSE(find(entries, Command::start).enabled);
        EXPECT_TRUE(find(entries, Command::pause).enabled);
        EXPECT_TRUE(find(entries, Command::suspend).enabled);
        EXPECT_TRUE(find(entries, Command::shutDown).enabled);
        EXPECT_FALSE(find(entries, Command::remove).enabled);

        auto pending = vm(VMState::stopped);
        pending.isInstalled = false;
        EXPECT_FALSE(find(MachineMenu::entries(pending), Command::start).enabled);

        auto copy = vm(VMState::running);
        copy.isDisposable = true;
        EXPECT_FALSE(find(MachineMenu::entries(copy), Command::suspend).enabled);

        auto busy = vm(VMState::running);
        busy.rules.isBusy = true;
        for (auto& entry : MachineMenu::entries(busy))
            if (MachineMenu::action(entry.command)) {
                EXPECT_EQ(entry.enabled, entry.command == Command::forceStop) << entry.title;
            }
    }

    TEST(MachineMenuTest, GuestShelfAndTextEditingConditions)
    {
        auto mac = vm(VMState::stopped, GuestOS::macOS);
        mac.canStartInRecovery = true;
        EXPECT_TRUE(find(MachineMenu::entries(mac), Command::startInRecovery).enabled);
        mac.rules.isBusy = true;
        EXPECT_FALSE(find(MachineMenu::entries(mac), Command::startInRecovery).enabled);
        EXPECT_FALSE(has(MachineMenu::entries(vm(VMState::stopped)), Command::startInRecovery));

        for (auto [guest, console] : { std::pair { GuestOS::linux, true }, { GuestOS::other, true },
                 { GuestOS::macOS, false }, { GuestOS::windows, false } })
            EXPECT_EQ(find(MachineMenu::entries(vm(VMState::stopped, guest)), Command::showConsole).enabled, console);

        auto stopped = vm(VMState::stopped);
        EXPECT_FALSE(find(MachineMenu::entries(stopped), Command::rename).enabled);
        EXPECT_FALSE(find(MachineMenu::entries(stopped), Command::quickLook).enabled);
        // A VM's own window can rename it too; only the preview needs the shelf.
        stopped.canRename = true;
        EXPECT_TRUE(find(MachineMenu::entries(stopped), Command::rename).enabled);
        EXPECT_EQ(find(MachineMenu::entries(stopped), Command::rename).shortcut, "F2");
        EXPECT_FALSE(find(MachineMenu::entries(stopped), Command::quickLook).enabled);
        stopped.hasShelfActions = true;
        stopped.isEditingText = true;
        auto entries = MachineMenu::entries(stopped);
        EXPECT_FALSE(find(entries, Command::remove).enabled);
        EXPECT_EQ(find(entries, Command::remove).shortcut, "Ctrl+Backspace");
    }

    TEST(MachineMenuTest, SendKeysAndNetworkItems)
    {
        // Ctrl+Alt+Delete stands on its own for Windows guests only; both need keys to reach the VM.
        for (auto guest : { GuestOS::linux, GuestOS::macOS, GuestOS::other })
            EXPECT_FALSE(has(MachineMenu::entries(vm(VMState::running, guest)), Command::sendCtrlAltDelete));
        auto windows = vm(VMState::running, GuestOS::windows);
        EXPECT_EQ(find(MachineMenu::entries(windows), Command::sendCtrlAltDelete).title, "Send Ctrl+Alt+Delete");
        EXPECT_FALSE(find(MachineMenu::entries(windows), Command::sendCtrlAltDelete).enabled);
        EXPECT_FALSE(find(MachineMenu::entries(windows), Command::sendKeys).enabled);
        windows.canSendKeys = true;
        EXPECT_TRUE(find(MachineMenu::entries(windows), Command::sendCtrlAltDelete).enabled);
        EXPECT_EQ(find(MachineMenu::entries(windows), Command::sendKeys).title, "Send Keys");
        EXPECT_TRUE(find(MachineMenu::entries(windows), Command::sendKeys).enabled);
        EXPECT_FALSE(has(MachineMenu::entries({}), Command::sendCtrlAltDelete));
        EXPECT_FALSE(find(MachineMenu::entries({}), Command::sendKeys).enabled);

        struct Case {
            bool hasConfig, disconnected, engine;
            const char* title;
            bool enabled;
        };
        for (auto [hasConfig, disconnected, engine, title, enabled] : {
                 Case { true, false, false, "Disconnect Network", true },
                 Case { true, true, false, "Connect Network", true },
                 Case { true, false, true, "Disconnect Network", false },
                 Case { false, false, false, "Disconnect Network", false },
             }) {
            auto facts = vm(VMState::running);
            facts.hasConfig = hasConfig;
            facts.networkDisconnected = disconnected;
            facts.runsInEngine = engine;
            auto entries = MachineMenu::entries(facts);
            auto& entry = find(entries, Command::network);
            EXPECT_EQ(entry.title, title);
            EXPECT_EQ(entry.enabled, enabled) << title << " engine " << engine;
        }
        EXPECT_FALSE(find(MachineMenu::entries({}), Command::network).enabled);
    }

}
}
