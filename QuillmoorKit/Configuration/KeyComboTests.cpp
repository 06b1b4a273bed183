/*
 * Pins the tables, texts, strokes and remapping of key combinations to literal values. The
 * table-driven cases push one combo through the id, display, spoken, validity and engine-name
 * paths together, so a change to a shared table shows up in each path that reads it. The other
 * tests check table sizes and key sets, the order and modifier state of strokes, and the swapping
 * of key codes and flag bits.
 */
#include "QuillmoorKit/Configuration/KeyCombo.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    using Strings = std::vector<std::string>;

    // Besides ordinary combos, the cases cover a key without a name (200), a modifier's own key
    // used as the key (56), an empty combination and a function number out of range, which leaves
    // a valid modifiers-only combo.
    TEST(KeyComboText, TextsNamesAndValidityFollowTheTables)
    {
        // The expected results follow the order of the calls in the loop; an empty `engine` means
        // the combo can't be expressed in engine names.
        struct Case {
            KeyCombo combo;
            const char* id;
            const char* linux;
            const char* windows;
            const char* mac;
            const char* macSpoken;
            bool valid;
            std::optional<Strings> engine;
        };
        // Modifier values are bit sums: 1 control, 2 option, 4 shift, 8 command. So 10 is option
        // plus command, and 7 is control, option and shift.
        const Case cases[] = {
            { KeyCombo::ctrlAltDelete(), "3:117", "Ctrl+Alt+Delete", "Ctrl+Alt+Delete", "\u2303\u2325\u2326",
                "Control Option Forward Delete", true, Strings { "ctrl", "alt", "delete" } },
            { KeyCombo::forceQuit(), "10:53", "Alt+Super+Esc", "Alt+Windows+Esc", "\u2325\u2318\u238B",
                "Option Command Escape", true, Strings { "alt", "meta_l", "esc" } },
            { KeyCombo::superKey(), "8:-", "Super", "Windows", "\u2318", "Command", true, Strings { "meta_l" } },
            { KeyCombo::printScreen(), "0:105", "Print Screen", "Print Screen", "F13", "Print Screen", true,
                Strings { "print" } },
            { { { 3 }, 200 }, "3:200", "Ctrl+Alt+?", "Ctrl+Alt+?", "\u2303\u2325?", "Control Option ?", false,
                std::nullopt },
            { KeyCombo::ctrlAltFunction(13), "3:-", "Ctrl+Alt", "Ctrl+Alt", "\u2303\u2325", "Control Option", true,
                Strings { "ctrl", "alt" } },
            { { { 7 }, 56 }, "7:56", "Ctrl+Alt+Shift+?", "Ctrl+Alt+Shift+?", "\u2303\u2325\u21E7?",
                "Control Option Shift ?", false, std::nullopt },
            { { { 0 }, std::nullopt }, "0:-", "", "", "", "", false, std::nullopt },
            { { { 1 }, 0 }, "1:0", "Ctrl+A", "Ctrl+A", "\u2303A", "Control A", true, Strings { "ctrl", "a" } },
            { { { 4 }, 10 }, "4:10", "Shift+\u00A7", "Shift+\u00A7", "\u21E7\u00A7", "Shift \u00A7", true,
                Strings { "shift", "less" } },
        };
        for (auto& c : cases) {
            // The id labels a failure, since the expectations below are shared by all the cases.
            SCOPED_TRACE(c.id);
            EXPECT_EQ(c.combo.id(), c.id);
            EXPECT_EQ(c.combo.displayText(GuestOS::linux), c.linux);
            EXPECT_EQ(c.combo.displayText(GuestOS::windows), c.windows);
            EXPECT_EQ(c.combo.displayText(GuestOS::macOS), c.mac);
            EXPECT_EQ(c.combo.spokenText(GuestOS::macOS), c.macSpoken);
            EXPECT_EQ(c.combo.isValid(), c.valid);
            EXPECT_EQ(c.combo.qemuKeyNames(), c.engine);
        }
        // PC-style guests get the display text with spaces for the plus signs, not the long macOS
        // words.
        EXPECT_EQ(KeyCombo::ctrlAltDelete().spokenText(GuestOS::linux), "Ctrl Alt Delete");
    }

    // A key added to one table has to be added to the others, or a combo could be shown but not
    // sent.
    TEST(KeyComboText, TablesHoldTheSameSeventySevenKeys)
    {
        // Reduces a table to its key codes, so that two tables can be compared by the keys they
        // cover while their names differ.
        auto codes = [](const std::map<uint16_t, std::string>& table) {
            std::set<uint16_t> set;
            for (auto& [code, name] : table)
                set.insert(code);
            return set;
        };
        // The ten codes that separate 67 from 77 are the ones the macOS table adds: 53, 117, 115,
        // 119, 116, 121, 114, 105, 76 and 10.
        EXPECT_EQ(HotKeySpec::keyNames().size(), 67u);
        EXPECT_EQ(KeyNames::pcNames().size(), 77u);
        EXPECT_EQ(codes(KeyNames::macNames()), codes(KeyNames::pcNames()));
        EXPECT_EQ(codes(KeyNames::engineNames()), codes(KeyNames::pcNames()));
        // Eight special names plus six added ones.
        EXPECT_EQ(KeyNames::spokenNames().size(), 14u);
        EXPECT_EQ(KeyNames::eventCharacters().size(), 16u);
        EXPECT_EQ(KeyNames::engineNames().at(0), "a");
        EXPECT_EQ(KeyNames::engineNames().at(29), "0");
        EXPECT_EQ(KeyNames::engineNames().at(111), "f12");
        EXPECT_FALSE(MacKeyCode::function(0));
        EXPECT_EQ(MacKeyCode::function(12), 111);
    }

    TEST(KeyComboText, StrokesPressInOrderAndReleaseInReverse)
    {
        using P = KeyStroke::Phase;
        // The modifier value in each stroke is the state after it: 1, then 3, unchanged through
        // the key, then back to 1 and 0.
        EXPECT_EQ(KeyCombo::ctrlAltDelete().strokes(),
            (std::vector<KeyStroke> { { P::flagsChanged, 59, { 1 } }, { P::flagsChanged, 58, { 3 } },
                { P::keyDown, 117, { 3 } }, { P::keyUp, 117, { 3 } }, { P::flagsChanged, 58, { 1 } },
                { P::flagsChanged, 59, { 0 } } }));
        EXPECT_EQ(KeyCombo::superKey().strokes(),
            (std::vector<KeyStroke> { { P::flagsChanged, 55, { 8 } }, { P::flagsChanged, 55, { 0 } } }));
        EXPECT_TRUE((KeyCombo { {}, std::nullopt }.strokes().empty()));

        // Index 0 is the Shift press and index 1 the key press. The text stays "a" because
        // characters() doesn't look at the modifiers.
        auto shiftA = KeyCombo { { 4 }, 0 }.strokes();
        EXPECT_EQ(shiftA[1].characters(), "a");
        EXPECT_EQ(shiftA[0].characters(), "");
        // The section sign takes two bytes in UTF-8 and must still count as one character.
        EXPECT_EQ((KeyStroke { P::keyDown, 10, {} }.characters()), "\u00A7");
        EXPECT_EQ((KeyStroke { P::keyDown, 50, {} }.characters()), "`");
        EXPECT_EQ((KeyStroke { P::keyDown, 122, {} }.characters()), "\uF704");
        // Code 105 continues the function-key run: F1 is 0xF704, so the thirteenth is 0xF710.
        EXPECT_EQ((KeyStroke { P::keyDown, 105, {} }.characters()), "\uF710");
        EXPECT_EQ((KeyStroke { P::keyDown, 117, {} }.characters()), "\uF728");
        EXPECT_EQ((KeyStroke { P::keyDown, 36, {} }.characters()), "\r");
        EXPECT_EQ((KeyStroke { P::keyDown, 200, {} }.characters()), "");
    }

    TEST(KeyComboText, RemappingSwapsKeysAndFlags)
    {
        KeyRemapper both { true, true };
        EXPECT_EQ(both.remapKeyCode(55), 59);
        EXPECT_EQ(both.remapKeyCode(62), 54);
        EXPECT_EQ(both.remapKeyCode(10), 50);
        EXPECT_EQ(both.remapKeyCode(0), 0);
        // Command with its left device bit becomes control with its left device bit.
        EXPECT_EQ(both.remapFlags(0x100008), 0x40001u);
        // A right-hand bit moves to the right-hand bit of the other modifier, and Shift passes
        // through untouched.
        EXPECT_EQ(both.remapFlags(0x2000 | 0x20000), 0x10u | 0x20000);
        KeyRemapper iso { false, true };
        EXPECT_EQ(iso.remapKeyCode(55), 55);
        EXPECT_EQ(iso.remapFlags(0x100008), 0x100008u);
        EXPECT_EQ(MacModifierFlags::eventFlags({ 3 }), 0xC0021u);
        // The device bit 0x1 adds nothing, because only the general command and option bits are
        // read: 8 + 2 = 10.
        EXPECT_EQ(MacModifierFlags::hotKeyModifiers(0x180000 | 0x1), (HotKeyModifiers { 10 }));
    }

}
}
