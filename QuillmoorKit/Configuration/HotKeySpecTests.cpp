#include "QuillmoorKit/Configuration/HotKeySpec.h"
#include "QuillmoorKit/Configuration/KeyboardShortcutCatalog.h"

#include <gtest/gtest.h>
#include <unordered_set>

namespace qm {
namespace {

    constexpr uint8_t C = HotKeyModifiers::control, O = HotKeyModifiers::option, S = HotKeyModifiers::shift,
                      M = HotKeyModifiers::command;
    using Kind = HotKeySpec::Problem::Kind;

    TEST(HotKeySpec, TextsOfAChord)
    {
        struct Case {
            HotKeySpec spec;
            const char* display;
            const char* spoken;
            const char* stored;
            uint32_t carbon;
        };
        const Case cases[] = {
            { HotKeySpec::defaultSwitcher(), "\u2303\u2325V", "Control Option V", "3:9", 0x1800 },
            { { 36, { C | O } }, "\u2303\u2325\u21A9", "Control Option Return", "3:36", 0x1800 },
            { { 1, { M | S | O | C } }, "\u2303\u2325\u21E7\u2318S", "Control Option Shift Command S", "15:1", 0x1B00 },
            { { 122, { M } }, "\u2318F1", "Command F1", "8:122", 0x100 },
            { { 49, { O } }, "\u2325Space", "Option Space", "2:49", 0x800 },
            { { 200, { C | O } }, "\u2303\u2325?", "Control Option ?", "3:200", 0x1800 },
            { { 9, {} }, "V", "V", "0:9", 0 },
        };
        for (auto& c : cases) {
            SCOPED_TRACE(c.stored);
            EXPECT_EQ(c.spec.displayText(), c.display);
            EXPECT_EQ(c.spec.spokenText(), c.spoken);
            EXPECT_EQ(c.spec.storageText(), c.stored);
            EXPECT_EQ(c.spec.modifiers.carbonFlags(), c.carbon);
        }
        EXPECT_EQ((HotKeyModifiers { C | S }).names(), (std::vector<std::string> { "Control", "Shift" }));
        EXPECT_EQ(HotKeyModifiers {}.glyphs(), "");
        std::unordered_set<HotKeySpec> set { HotKeySpec::defaultSwitcher(), { 9, { C } }, { 9, { C | O } } };
        EXPECT_EQ(set.size(), 2u);
    }

    TEST(HotKeySpec, ParsesOnlyTheStoredForm)
    {
        const std::pair<const char*, std::optional<HotKeySpec>> cases[] = {
            { "3:9", HotKeySpec::defaultSwitcher() },
            { "3::9", HotKeySpec::defaultSwitcher() },
            { ":3:9", HotKeySpec::defaultSwitcher() },
            { "3:9:", HotKeySpec::defaultSwitcher() },
            { "255:122", HotKeySpec { 122, { 255 } } },
            { "3:9:1", std::nullopt },
            { "3", std::nullopt },
            { "300:9", std::nullopt },
            { "3:x", std::nullopt },
            { "3:200", std::nullopt },
            { "-1:9", std::nullopt },
            { "+3:9", std::nullopt },
            { " 3:9", std::nullopt },
            { "3:70000", std::nullopt },
            { "", std::nullopt },
        };
        for (auto& [text, expected] : cases)
            EXPECT_EQ(HotKeySpec::parse(text), expected) << text;

        EXPECT_EQ(HotKeySpec::switcherFromStored(std::nullopt), HotKeySpec::defaultSwitcher());
        EXPECT_EQ(HotKeySpec::switcherFromStored(""), std::nullopt);
        EXPECT_EQ(HotKeySpec::switcherFromStored("3:x"), std::nullopt);
        EXPECT_EQ(HotKeySpec::switcherFromStored("10:122"), (HotKeySpec { 122, { 10 } }));
    }

    TEST(HotKeySpec, ProblemsInTheirOrder)
    {
        const std::pair<HotKeySpec, std::optional<HotKeySpec::Problem>> cases[] = {
            { { 9, { C | O } }, std::nullopt },
            { { 0, { C | M } }, std::nullopt },
            { { 49, { O } }, std::nullopt },
            { { 1, { C | S | M } }, std::nullopt },
            { { 9, {} }, HotKeySpec::Problem { Kind::needsModifier, {} } },
            { { 9, { S } }, HotKeySpec::Problem { Kind::needsModifier, {} } },
            { { 9, { M } }, HotKeySpec::Problem { Kind::commandOnly, {} } },
            { { 9, { S | M } }, HotKeySpec::Problem { Kind::commandOnly, {} } },
            { { 1, { O | M } }, HotKeySpec::Problem { Kind::usedByMenu, "Take Screenshot" } },
            { { 1, { O | S | M } }, HotKeySpec::Problem { Kind::usedByMenu, "Start or Stop Recording" } },
            { { 34, { O | M } }, HotKeySpec::Problem { Kind::usedByMenu, "Show or Hide Inspector" } },
            // No menu takes Super (the Mac's Control here): Super+Ctrl+S is free.
            { { 1, { C | M } }, std::nullopt },
            { { 15, { O | M } }, HotKeySpec::Problem { Kind::usedByMenu, "Run Without Saving Changes" } },
            // Full screen is F11 here, so Control-Command-F is free.
            { { 3, { C | M } }, std::nullopt },
            // A keypad key has no name: refused before the modifiers are looked at.
            { { 83, { C | O } }, HotKeySpec::Problem { Kind::unknownKey, {} } },
            { { 83, {} }, HotKeySpec::Problem { Kind::unknownKey, {} } },
        };
        for (auto& [spec, expected] : cases)
            EXPECT_EQ(spec.problem(), expected) << spec.storageText();

        const std::pair<HotKeySpec::Problem, const char*> messages[] = {
            { { Kind::usedByMenu, "Take Screenshot" }, "Quillmoor uses that for Take Screenshot." },
            { { Kind::needsModifier, {} }, "Include Super or Alt." },
            { { Kind::commandOnly, {} }, "Add Super or Alt: Ctrl shortcuts belong to menus." },
            { { Kind::unknownKey, {} }, "That key can't be used." },
        };
        for (auto& [problem, text] : messages)
            EXPECT_EQ(problem.message(), text);
    }

    TEST(HotKeySpec, MenuKeyEquivalentOnlyForOneASCIICharacter)
    {
        EXPECT_TRUE(HotKeySpec::defaultSwitcher().hasMenuKeyEquivalent());
        EXPECT_TRUE((HotKeySpec { 43, { C | O } }).hasMenuKeyEquivalent());
        EXPECT_FALSE((HotKeySpec { 122, { C | O } }).hasMenuKeyEquivalent()); // F1
        EXPECT_FALSE((HotKeySpec { 36, { C | O } }).hasMenuKeyEquivalent()); // a glyph
        EXPECT_FALSE((HotKeySpec { 49, { C | O } }).hasMenuKeyEquivalent()); // "Space"
        EXPECT_FALSE((HotKeySpec { 200, { C | O } }).hasMenuKeyEquivalent()); // "?" of no name
    }

    TEST(KeyboardShortcutCatalog, GroupsAndTitles)
    {
        const auto& groups = KeyboardShortcutCatalog::groups();
        ASSERT_EQ(groups.size(), 3u);
        EXPECT_EQ(groups[0].title, "Virtual Machines");
        EXPECT_EQ(groups[0].shortcuts.size(), 15u);
        EXPECT_EQ(groups[1].title, "Windows");
        EXPECT_EQ(groups[1].shortcuts.size(), 6u);
        EXPECT_EQ(groups[2].title, "Console");
        EXPECT_EQ(groups[2].shortcuts[0],
            (KeyboardShortcutCatalog::Shortcut { "Find in Console", "\u21E7\u2318F", HotKeySpec { 3, { S | M } } }));
        // Linux desktops keep Super (the Mac's Control here) for themselves: no row asks for it.
        for (auto& group : groups)
            for (auto& shortcut : group.shortcuts)
                EXPECT_FALSE(shortcut.spec && shortcut.spec->modifiers.contains(HotKeyModifiers::control))
                    << shortcut.title;
        // Every chord's shown keys are its display text, except the two rows worded on purpose.
        for (auto& group : groups) {
            for (auto& shortcut : group.shortcuts) {
                if (shortcut.spec && shortcut.title != "Quick Preview") {
                    EXPECT_EQ(shortcut.spec->displayText(), shortcut.keys) << shortcut.title;
                }
            }
        }
        // ⌘F is Find, the first of the two rows with that chord.
        EXPECT_EQ(KeyboardShortcutCatalog::menuTitle({ 3, { M } }), "Find");
        EXPECT_EQ(KeyboardShortcutCatalog::menuTitle({ 1, { C | S | M } }), std::nullopt);
    }

}
}
