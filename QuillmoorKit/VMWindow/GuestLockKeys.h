#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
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
// for keys sent as scancodes), so the window taps the lock keys itself. Keys are Mac key codes.
//
// The guest's lights, as the display reports them, are the truth: a lock key sent counts as a
// toggle only while the guest may not have answered it yet (`settleTime`), so that a tap in
// flight isn't sent twice and a report that crossed the keys sent after it (saying what the guest
// had before them) doesn't undo them. Once the keys have settled, the last report wins, so a
// toggle the guest missed, or an extra one, is put right at the next key that depends on it. A
// guest whose lights have never moved since the first report may not show the lock at all: its
// count stands.
class GuestLockKeys {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr uint16_t capsLockKey = 57;
    // Keypad Clear, which is the PC's Num Lock.
    static constexpr uint16_t numLockKey = 71;
    // Longer than an emulated guest beside busy processors takes to answer a lock key with its
    // lights.
    static constexpr std::chrono::milliseconds settleTime { 2000 };

    GuestLockKeys() = default;
    explicit GuestLockKeys(std::function<Clock::time_point()> now);

    // What the guest's lights say now.
    void guestReported(LockKeys lights);
    // A key goes down to the guest: a lock key toggles its lock there.
    void keySent(uint16_t macKeyCode);
    // The guest's locks as the window takes them to be now; none until the guest's lights have
    // been reported.
    std::optional<LockKeys> guest() const;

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
    struct Lock {
        // As the guest's lights last said.
        bool lit = false;
        // The lights, with each key of this lock sent since they said it.
        bool counted = false;
        // The lights have changed since the first report, so they show this lock.
        bool lightsFollow = false;
        std::optional<Clock::time_point> lastSent;

        bool inFlight(Clock::time_point now) const { return lastSent && now - *lastSent < settleTime; }
        bool state(Clock::time_point now) const;
        void reported(bool on, Clock::time_point now);
        void sent(Clock::time_point now);
    };
    Clock::time_point now() const { return m_now ? m_now() : Clock::now(); }

    std::function<Clock::time_point()> m_now;
    bool m_known = false;
    Lock m_caps, m_num;
};

}
