#pragma once

#include "QuillmoorKit/Configuration/GuestOS.h"
#include "QuillmoorKit/Configuration/HotKeySpec.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

namespace MacKeyCode {
    // The keys of the modifiers themselves (both Commands, Shifts, Options, Controls, Caps Lock, Fn).
    const std::set<uint16_t>& modifierKeys();
    // F1 to F12.
    const std::vector<uint16_t>& functionKeys();
    // The code of Fn for n in 1...12.
    std::optional<uint16_t> function(int n);
}

// The platform's event modifier-flag bits as the guest side of the keyboard speaks them.
namespace MacModifierFlags {
    inline constexpr uint64_t capsLock = 0x10000, shift = 0x20000, control = 0x40000, option = 0x80000,
                              command = 0x100000;
    inline constexpr uint64_t leftControl = 0x1, leftShift = 0x2, rightShift = 0x4, leftCommand = 0x8,
                              rightCommand = 0x10, leftOption = 0x20, rightOption = 0x40, rightControl = 0x2000;
    HotKeyModifiers hotKeyModifiers(uint64_t flags);
    // Each member's own bit with its left-hand device bit.
    uint64_t eventFlags(HotKeyModifiers modifiers);
}

namespace KeyNames {
    // The names shown for PC-style guests: the base table plus Enter, Esc, Home, End and the like.
    const std::map<uint16_t, std::string>& pcNames();
    // The names shown for macOS guests.
    const std::map<uint16_t, std::string>& macNames();
    // Long names for the accessibility text of macOS guests.
    const std::map<uint16_t, std::string>& spokenNames();
    // The character (UTF-8) a synthesised key event of the key carries.
    const std::map<uint16_t, std::string>& eventCharacters();
    // The engine's names of the keys (QEMU key codes).
    const std::map<uint16_t, std::string>& engineNames();
}

// One key event of a combination.
struct KeyStroke {
    enum class Phase { flagsChanged, keyDown, keyUp };
    Phase phase = Phase::keyDown;
    uint16_t keyCode = 0;
    // The modifiers held once this stroke has happened.
    HotKeyModifiers modifiers;

    // The text the event carries (UTF-8).
    std::string characters() const;
    bool operator==(const KeyStroke&) const = default;
};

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

    // "modifiers:key", with "-" for no key.
    std::string id() const;
    bool isValid() const;
    std::string displayText(GuestOS guest) const;
    std::string spokenText(GuestOS guest) const;
    // Modifiers pressed one at a time, the key, and the modifiers let go in reverse.
    std::vector<KeyStroke> strokes() const;
    // The engine's key names, or none when the key has no name there or the combination is empty.
    std::optional<std::vector<std::string>> qemuKeyNames() const;

    bool operator==(const KeyCombo&) const = default;
};

// The rewriting of Mac key codes before they reach a guest.
struct KeyRemapper {
    bool swapsCommandControl = false;
    bool swapsISOKeys = false;

    bool isIdentity() const { return !swapsCommandControl && !swapsISOKeys; }
    uint16_t remapKeyCode(uint16_t code) const;
    uint64_t remapFlags(uint64_t flags) const;
    bool operator==(const KeyRemapper&) const = default;
};

}
