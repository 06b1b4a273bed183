#pragma once

#include <cstdint>
#include <optional>

namespace qm {

// The host keyboard as the guest side speaks it: Linux input key codes (evdev) to Mac virtual key
// codes. The PC's Alt keys are Option, its Super keys Command.
namespace LinuxKeyMap {

    std::optional<uint16_t> macKeyCode(uint32_t evdevCode);
    // X11 key codes (what the desktop's native scan code holds) are the evdev code plus 8.
    std::optional<uint16_t> macKeyCodeForX11(uint32_t x11KeyCode);
    // The other way, for grabbing a key on the desktop: the first evdev key that gives this Mac key.
    std::optional<uint32_t> x11KeyCodeForMac(uint16_t macKeyCode);

}

}
