#include "QuillmoorKit/Shell/ManageMenu.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    using ManageCommand = ManageMenu::Command;

    ManageMenu::Facts ready()
    {
        ManageMenu::Facts facts;
        facts.hasItem = facts.usable = facts.stoppedOrFailed = true;
        facts.canRunWithoutSaving = facts.canTakeSnapshot = facts.canClone = facts.canMoveOrExport = true;
        return facts;
    }

    std::vector<ManageCommand> enabled(const ManageMenu::Facts& facts)
    {
        std::vector<ManageCommand> result;
        for (const auto& entry : ManageMenu::entries(facts, false))
            if (entry.enabled)
                result.push_back(entry.command);
        return result;
    }

    TEST(ManageMenuTest, TitlesShortcutsAndOrder)
    {
        auto bar = ManageMenu::entries(ready(), true);
        auto context = ManageMenu::entries(ready(), false);
        ASSERT_EQ(bar.size(), 6u);
        ASSERT_EQ(context.size(), 6u);
        std::vector<std::string> titles, shortcuts;
        for (size_t i = 0; i < bar.size(); ++i) {
            titles.push_back(bar[i].title);
            shortcuts.push_back(bar[i].shortcut);
            EXPECT_EQ(context[i].title, bar[i].title);
            EXPECT_EQ(context[i].enabled, bar[i].enabled);
            EXPECT_EQ(context[i].shortcut, "") << "context menus carry no shortcuts";
        }
        EXPECT_EQ(titles,
            (std::vector<std::string> { "Run Without Saving Changes", "Take Snapshot", "Clone", "Use as Template",
                "Export\u2026", "Move To\u2026" }));
        EXPECT_EQ(shortcuts, (std::vector<std::string> { "Ctrl+Alt+R", "Ctrl+Shift+S", "Ctrl+D", "", "", "" }));
        EXPECT_TRUE(bar[2].separatorBefore);
        EXPECT_TRUE(bar[3].checkable);
    }

    TEST(ManageMenuTest, EnabledRules)
    {
        auto all = std::vector { ManageCommand::runWithoutSaving, ManageCommand::takeSnapshot, ManageCommand::clone,
            ManageCommand::useAsTemplate, ManageCommand::exportVM, ManageCommand::moveTo };
        struct Case {
            const char* name;
            std::function<void(ManageMenu::Facts&)> change;
            std::vector<ManageCommand> expected;
        };
        std::vector<Case> cases {
            { "ready", [](auto&) {}, all },
            { "no VM", [](auto& f) { f.hasItem = false; }, {} },
            { "a throw-away run or an unfinished install", [](auto& f) { f.usable = false; },
                { ManageCommand::takeSnapshot, ManageCommand::clone, ManageCommand::exportVM, ManageCommand::moveTo } },
            { "running", [](auto& f) { f.stoppedOrFailed = false; },
                { ManageCommand::takeSnapshot, ManageCommand::clone, ManageCommand::useAsTemplate,
                    ManageCommand::exportVM, ManageCommand::moveTo } },
            { "busy", [](auto& f) { f.busy = true; },
                { ManageCommand::takeSnapshot, ManageCommand::clone, ManageCommand::useAsTemplate,
                    ManageCommand::exportVM, ManageCommand::moveTo } },
            { "no registry of throw-away runs", [](auto& f) { f.canRunWithoutSaving = false; },
                { ManageCommand::takeSnapshot, ManageCommand::clone, ManageCommand::useAsTemplate,
                    ManageCommand::exportVM, ManageCommand::moveTo } },
            { "the model's reasons say no", [](auto& f) { f.canTakeSnapshot = f.canClone = f.canMoveOrExport = false; },
                { ManageCommand::runWithoutSaving, ManageCommand::useAsTemplate } },
        };
        for (auto& c : cases) {
            auto facts = ready();
            c.change(facts);
            EXPECT_EQ(enabled(facts), c.expected) << c.name;
        }
        auto facts = ready();
        facts.isTemplate = true;
        EXPECT_TRUE(ManageMenu::entries(facts, true)[3].checked);
        facts.hasItem = false;
        EXPECT_FALSE(ManageMenu::entries(facts, true)[3].checked) << "off without a VM";
    }

    TEST(ExtrasMenuTest, CaptureFollowsTheKeyWindowVM)
    {
        EXPECT_EQ(ExtrasMenu::screenshot(nullptr), (ExtrasMenu::CaptureEntry { "Take Screenshot", false }));
        EXPECT_EQ(ExtrasMenu::recording(nullptr, false), (ExtrasMenu::CaptureEntry { "Start Recording", false }));
        EXPECT_EQ(ExtrasMenu::recording(nullptr, true), (ExtrasMenu::CaptureEntry { "Stop Recording", true }))
            << "a recording can always be stopped, even after its VM went";
    }

}
}
