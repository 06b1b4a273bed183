#pragma once

#include "QuillmoorKit/VMWindow/GuestLockKeys.h"

#include <optional>

class QKeyEvent;

namespace quillmoor {

// The host keyboard's Caps Lock and Num Lock, as its lights show them.
namespace HostLockKeys {

    // Asked of the desktop now: on X11, XKB's "Caps Lock" and "Num Lock" indicators. None where the
    // desktop can't be asked (Wayland has no such question).
    std::optional<qm::LockKeys> now();
    // As the desktop had them when the key was pressed, from the event's modifier state: on X11 and
    // Wayland, and on the offscreen platform, whose events are posted with the state a desktop
    // would give. None elsewhere, where a state of 0 may only mean that nothing was said.
    std::optional<qm::LockKeys> of(const QKeyEvent& event);

}

}
