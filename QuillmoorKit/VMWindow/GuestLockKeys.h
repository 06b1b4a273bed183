#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace qm {

// The two lock keys that change what other keys type.
struct LockKeys {
    bool capsLock = false;
    bool numLock = false;
    bool operator==(const LockKeys&) const = default;
};

// Keeps the guest's Caps Lock and Num Lock in line with the host's, as the host's lights show
// them. The display leaves the guest's locks to the guest (its own sync pressed Caps Lock wrongly
// for keys sent as scancodes), so the window taps the lock keys itself. The guest's state is what
// its keyboard lights last reported, with every lock key sent since counted as a toggle, so that a
// tap in flight isn't sent twice. Keys are Mac key codes.
class GuestLockKeys {
public:
    static constexpr uint16_t capsLockKey = 57;
    // Keypad Clear, which is the PC's Num Lock.
    static constexpr uint16_t numLockKey = 71;

    // What the guest's lights say now.
    void guestReported(LockKeys lights);
    // A key goes down to the guest: a lock key toggles its lock there.
    void keySent(uint16_t macKeyCode);
    // None until the guest's lights have been reported.
    std::optional<LockKeys> guest() const { return m_guest; }

    // The lock keys to tap (press and release) before `macKeyCode` goes down, so that the lock the
    // key depends on (Num Lock for the keypad's digits and point, Caps Lock for letters) is the
    // host's. Nothing where either side is unknown; Caps Lock is left alone under Control, Option or
    // Command, which letters don't type with (and some desktops switch layouts with). The taps
    // are counted as sent.
    std::vector<uint16_t> tapsBefore(uint16_t macKeyCode, std::optional<LockKeys> host, const std::set<uint16_t>& held);
    // Both locks, when the window takes the keyboard; counted as sent.
    std::vector<uint16_t> tapsToMatch(std::optional<LockKeys> host);

    static bool dependsOnNumLock(uint16_t macKeyCode);
    static bool dependsOnCapsLock(uint16_t macKeyCode);

private:
    std::optional<LockKeys> m_guest;
};

}
