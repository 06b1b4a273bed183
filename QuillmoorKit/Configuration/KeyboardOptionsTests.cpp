/*
 * Covers the storage and editing of keyboard options, and the typing of text as combos. Options
 * are decoded from literal JSON, written through a VMConfig and read back, and combos are added
 * against the built-in entries of several guests. Odd input is expected to be skipped or defaulted
 * instead of raising an error, except for text, where one character that can't be typed makes the
 * whole result empty.
 */
#include "QuillmoorKit/Configuration/VMConfig.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    // Passes the text through the JSON layers to decode(), whose result is a value of its own, so
    // the local JSON value may go away on return.
    KeyboardOptions decoded(const char* json)
    {
        JSONValue value = JSONValue::fromJson(Json::parse(json));
        return KeyboardOptions::decode(&value);
    }

    TEST(KeyboardOptions, DecodingIsLenient)
    {
        // Sole survivor of the long combo list below: 9 is control (1) plus command (8). The other
        // entries fail for an empty combo, a fractional, missing or out-of-range modifier value, a
        // modifier's own key, an unnamed or too large key, a wrong type, or being a repeat.
        KeyCombo ctrlCmd { { 9 }, std::nullopt };
        struct Case {
            const char* stored;
            KeyboardOptions expected;
        } cases[] = {
            { R"({"isoKeyFix":false})", {} },
            { R"({"swapCommandControl":"true"})", {} },
            { R"({"swapCommandControl":false,"isoKeyFix":1})", { false, false, {} } },
            { R"([1,2])", {} },
            { R"({"combos":{"modifiers":9}})", {} },
            { R"({"combos":[{"modifiers":9},{"modifiers":0},{"modifiers":2.5,"key":0},{"modifiers":1,"key":56},
              {"modifiers":256},{"modifiers":-1},"x",{"modifiers":9},{"key":0},
              {"modifiers":1,"key":200},{"modifiers":1,"key":70000},{"modifiers":1,"key":1e30}]})",
                { std::nullopt, false, { ctrlCmd } } },
            { R"({"combos":[{"modifiers":1,"key":0.5},{"modifiers":4.0,"key":105.0},{"modifiers":0,"key":10}]})",
                { std::nullopt, false, { { { 1 }, std::nullopt }, { { 4 }, 105 }, { { 0 }, 10 } } } },
        };
        // The last case shows that 4.0 and 105.0 count as integers, while a key of 0.5 is ignored
        // and leaves the modifiers alone.
        for (const Case& c : cases)
            EXPECT_EQ(decoded(c.stored), c.expected) << c.stored;
        EXPECT_EQ(KeyboardOptions::decode(nullptr), KeyboardOptions {});
    }

    // Checks both directions: storing defaults removes the entry, and storing other values gives
    // JSON that reads back equal.
    TEST(KeyboardOptions, WritingRemovesDefaults)
    {
        VMConfig config(UUID::random(), VMSpec::defaults(GuestOS::linux, CPUArch::arm64), std::nullopt);
        EXPECT_EQ(config.keyboardOptions(), KeyboardOptions {});
        // Stores a member spelled out at its default value, so that writing has something to
        // remove.
        config.unknownKeys["keyboard"] = JSONValue::fromJson(Json::parse(R"({"isoKeyFix":false})"));
        config.setKeyboardOptions(config.keyboardOptions());
        EXPECT_FALSE(config.unknownKeys.contains("keyboard"));

        KeyboardOptions options { true, true, { { { 3 }, 0 }, { { 8 }, std::nullopt } } };
        config.setKeyboardOptions(options);
        // The second combo has no "key" member, which is how a modifiers-only combo is told from
        // one with key 0.
        EXPECT_EQ(
            config.unknownKeys.at("keyboard").toJson(), Json::parse(R"({"swapCommandControl":true,"isoKeyFix":true,
            "combos":[{"modifiers":3,"key":0},{"modifiers":8}]})"));
        EXPECT_EQ(config.keyboardOptions(), options);
        EXPECT_EQ(options.remapper(false), (KeyRemapper { true, true }));
        // With no stored choice, the guest's default decides in both directions.
        EXPECT_FALSE(KeyboardOptions {}.swapsCommandControl(false));
        EXPECT_TRUE(KeyboardOptions {}.swapsCommandControl(true));
    }

    // The same combo can differ by guest: 3 with key 117 is refused for Linux, which has it built
    // in, and accepted for macOS.
    TEST(KeyboardOptions, AddCombo)
    {
        struct Case {
            KeyCombo combo;
            GuestOS guest;
            bool added;
        } cases[] = {
            { { { 3 }, 0 }, GuestOS::linux, true },
            { { { 3 }, 117 }, GuestOS::linux, false }, // built in: Ctrl+Alt+Delete
            { { { 3 }, 117 }, GuestOS::macOS, true },
            { { { 10 }, 53 }, GuestOS::macOS, false }, // built in: Force Quit
            { { { 3 }, 122 }, GuestOS::other, false }, // built in: Ctrl+Alt+F1
            { { { 3 }, 101 }, GuestOS::other, true }, // F9 is not among them
            { { { 8 }, std::nullopt }, GuestOS::windows, false },
            { { { 0 }, std::nullopt }, GuestOS::linux, false },
            { { { 1 }, 56 }, GuestOS::linux, false },
            { { { 1 }, 200 }, GuestOS::linux, false },
        };
        for (const Case& c : cases) {
            // Fresh options for each case, so that a refusal can't come from a duplicate left by
            // an earlier one.
            KeyboardOptions options;
            EXPECT_EQ(options.addCombo(c.combo, c.guest), c.added)
                << int(c.combo.modifiers.rawValue) << ":" << c.combo.keyCode.value_or(0);
            // A refused combo must leave the list unchanged.
            EXPECT_EQ(options.customCombos.size(), c.added ? 1u : 0u);
        }
        KeyboardOptions options;
        // The combo is new to both lists the first time; the second attempt fails as a duplicate.
        EXPECT_TRUE(options.addCombo({ { 2 }, 0 }, GuestOS::linux));
        EXPECT_FALSE(options.addCombo({ { 2 }, 0 }, GuestOS::linux));
        EXPECT_EQ(KeyCombo::suggestions(GuestOS::linux).size(), 11u);
        EXPECT_EQ(HotKeySpec::keyNames().size(), 67u);
        EXPECT_EQ(KeyNames::pcNames().size(), 77u);
        EXPECT_EQ(KeyNames::pcNames().at(36), "Enter");
        EXPECT_EQ(HotKeySpec::keyNames().at(111), "F12");
    }

    TEST(KeyCombo, CombosForText)
    {
        auto shift = [](uint16_t key) { return KeyCombo { { HotKeyModifiers::shift }, key }; };
        auto plain = [](uint16_t key) { return KeyCombo { {}, key }; };
        // Capital A and the exclamation mark share keys with "a" and "1" and differ by Shift.
        EXPECT_EQ(
            KeyCombo::combosForText("Ab1!"), (std::vector<KeyCombo> { shift(0), plain(11), plain(18), shift(18) }));
        // Empty text succeeds with no combos, which is distinct from the failure value.
        EXPECT_EQ(KeyCombo::combosForText(""), std::vector<KeyCombo> {});
        // A line feed and a carriage return each become key 36 in this order, while the CR LF pair
        // further down is refused.
        EXPECT_EQ(KeyCombo::combosForText("a\tb\n\r ~"),
            (std::vector<KeyCombo> { plain(0), plain(48), plain(11), plain(36), plain(36), plain(49), shift(50) }));
        EXPECT_EQ(KeyCombo::combosForText("caf\u00E9"), std::nullopt);
        // A plain "e" followed by a combining accent fails as well, so the result isn't cut down
        // to the part that can be typed.
        EXPECT_EQ(KeyCombo::combosForText("e\u0301"), std::nullopt);
        EXPECT_EQ(KeyCombo::combosForText("ls\r\n"), std::nullopt);
        // Every printable ASCII character can be typed.
        std::string printable;
        // Runs from the space (32) to the tilde (126), which makes 95 characters.
        for (char c = ' '; c < 127; ++c)
            printable += c;
        auto all = KeyCombo::combosForText(printable);
        // Asserted, not just expected, because the next line dereferences the result.
        ASSERT_TRUE(all);
        EXPECT_EQ(all->size(), printable.size());
    }

}
}
