#pragma once

#include <cstdint>
#include <optional>
#include <unordered_set>

namespace qm {

// Mac virtual key codes to what the display protocol needs for a key press: the PC scancode
// (a 0xE0-prefixed code as 0x80 plus its second byte) and the X11 keysym of the same key.
namespace QEMUKeyMap {

    struct Key {
        uint32_t scancode = 0;
        uint32_t keysym = 0;
        bool operator==(const Key&) const = default;
    };

    // Nothing for a key code without an entry.
    std::optional<Key> key(uint16_t macKeyCode);

    // The key codes of the modifier keys (Command, Shift, Caps Lock, Option, Control, both sides).
    const std::unordered_set<uint16_t>& modifierKeyCodes();

}

}
