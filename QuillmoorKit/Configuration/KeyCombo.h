#pragma once

#include "QuillmoorKit/Configuration/GuestOS.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Modifier keys held in a combination, stored as one byte.
struct HotKeyModifiers {
    static constexpr uint8_t control = 1, option = 2, shift = 4, command = 8;

    uint8_t rawValue = 0;

    bool contains(uint8_t member) const { return (rawValue & member) == member; }
    bool isEmpty() const { return rawValue == 0; }
    bool operator==(const HotKeyModifiers&) const = default;
};

namespace MacKeyCode {
    // The keys of the modifiers themselves (both Commands, Shifts, Options, Controls, Caps Lock, Fn).
    const std::set<uint16_t>& modifierKeys();
    // F1 to F12.
    const std::vector<uint16_t>& functionKeys();
}

namespace HotKeySpec {
    // The base key-name table: letters, digits, punctuation, glyphs for Return/Tab/Delete/arrows,
    // "Space", F1-F12.
    const std::map<uint16_t, std::string>& keyNames();
}

namespace KeyNames {
    // The names shown for PC-style guests: the base table plus Enter, Esc, Home, End and the like.
    const std::map<uint16_t, std::string>& pcNames();
}

// A key combination sent to a guest: modifiers and, unless it is modifiers only, a key.
struct KeyCombo {
    HotKeyModifiers modifiers;
    std::optional<uint16_t> keyCode;

    static KeyCombo ctrlAltDelete() { return { { 3 }, 117 }; }
    static KeyCombo ctrlAltBackspace() { return { { 3 }, 51 }; }
    // No key when n is outside 1...12.
    static KeyCombo ctrlAltFunction(int n);
    static KeyCombo printScreen() { return { { 0 }, 105 }; }
    static KeyCombo superKey() { return { { 8 }, std::nullopt }; }
    static KeyCombo forceQuit() { return { { 10 }, 53 }; }

    // The built-in Send Keys entries the VM window offers for a guest.
    static std::vector<KeyCombo> suggestions(GuestOS guest);

    // The combos that type `text` on a US keyboard, one per character; none when a character
    // can't be typed (anything outside ASCII, or CR LF together).
    static std::optional<std::vector<KeyCombo>> combosForText(std::string_view text);

    bool operator==(const KeyCombo&) const = default;
};

// The rewriting of Mac key codes before they reach a guest.
struct KeyRemapper {
    bool swapsCommandControl = false;
    bool swapsISOKeys = false;

    bool isIdentity() const { return !swapsCommandControl && !swapsISOKeys; }
    bool operator==(const KeyRemapper&) const = default;
};

}
