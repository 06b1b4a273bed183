#include "QuillmoorKit/Shell/StatusMenu.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    StatusMenu::VMFacts vm(std::string name, VMState state = VMState::stopped)
    {
        StatusMenu::VMFacts facts;
        facts.id = UUID::random();
        facts.name = std::move(name);
        facts.state = state;
        facts.status = VMStatus::forState(state, false, true, std::nullopt, false);
        return facts;
    }

    std::vector<std::string> titles(const std::vector<StatusMenu::Item>& items)
    {
        std::vector<std::string> result;
        for (auto& item : items)
            result.push_back(item.separator ? "-" : item.title);
        return result;
    }

    TEST(StatusMenuTest, EmptyLibraryAndTheApplicationCommands)
    {
        auto menu = StatusMenu::build({}, {});
        EXPECT_EQ(titles(menu),
            (std::vector<std::string> { "No VMs", "-", "New VM\u2026", "Open Quillmoor", "-", "About Quillmoor",
                "Settings\u2026", "Help", "-", "Quit Quillmoor" }));
        EXPECT_FALSE(menu[0].enabled);

        auto unreadable = vm("Broken");
        unreadable.hasConfig = false;
        StatusMenu::Context context { "Update Available\u2026", true, false, "Meta+Alt+V" };
        menu = StatusMenu::build({ unreadable }, context);
        EXPECT_EQ(titles(menu),
            (std::vector<std::string> { "Update Available\u2026", "-", "No VMs", "-", "Keeping your computer awake",
                "-", "New VM\u2026", "Open Quillmoor", "VM Switcher", "-", "About Quillmoor", "Settings\u2026", "Help",
                "-", "Quit Quillmoor" }));
        EXPECT_EQ(menu[8].shortcut, "Meta+Alt+V");
    }

    TEST(StatusMenuTest, ActiveVMsFirstThenNamesInNumericOrder)
    {
        auto menu = StatusMenu::build({ vm("VM 10"), vm("Zed", VMState::running), vm("VM 2") }, {});
        auto listed = titles(menu);
        EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.begin() + 3),
            (std::vector<std::string> { "Zed", "VM 2", "VM 10" }));
        EXPECT_EQ(menu[0].tone, VMStatus::Tone::running);
        EXPECT_EQ(menu[1].tone, VMStatus::Tone::none);
    }

    TEST(StatusMenuTest, SubmenusFollowTheState)
    {
        StatusMenu::Context withIP;
        withIP.hasIPAddressProvider = true;
        auto saved = vm("Saved");
        saved.hasSavedState = true;
        auto shuttingDown = vm("Going", VMState::running);
        shuttingDown.isShuttingDown = true;
        auto pending = vm("Installing", VMState::running);
        pending.isInstalled = false;
        auto savable = vm("Savable", VMState::paused);
        savable.canSaveState = true;
        savable.runsInBackground = true;

        struct Case {
            StatusMenu::VMFacts facts;
            std::vector<std::string> titles;
        } cases[] = {
            { vm("Off"), { "Start", "Start in Background", "-", "Keep Running When Closed" } },
            { saved, { "Resume", "Resume in Background", "-", "Keep Running When Closed" } },
            { vm("Booting", VMState::starting), { "Open Window", "-", "Keep Running When Closed" } },
            { shuttingDown,
                { "Open Window", "-", "Pause", "Suspend", "Shut Down", "-", "Copy IP Address", "-",
                    "Keep Running When Closed" } },
            { savable, { "Open Window", "-", "Resume", "Suspend", "-", "Keep Running When Closed" } },
            { pending, { "Show in Quillmoor" } },
        };
        for (auto& c : cases) {
            auto row = StatusMenu::vmRow(c.facts, withIP);
            EXPECT_EQ(titles(row.submenu), c.titles) << c.facts.name;
            for (auto& item : row.submenu)
                if (!item.separator) {
                    EXPECT_EQ(item.vm, c.facts.id);
                }
        }
        auto going = StatusMenu::vmRow(shuttingDown, withIP).submenu;
        EXPECT_FALSE(going[3].enabled) << "can't save";
        EXPECT_FALSE(going[4].enabled) << "already shutting down";
        auto paused = StatusMenu::vmRow(savable, {}).submenu;
        EXPECT_TRUE(paused[3].enabled);
        EXPECT_TRUE(paused.back().checked);
        EXPECT_TRUE(StatusMenu::vmRow(vm("Off"), {}).submenu[1].alternate);
    }

}
}
