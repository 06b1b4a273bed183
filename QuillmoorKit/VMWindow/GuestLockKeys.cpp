#include "QuillmoorKit/VMWindow/GuestLockKeys.h"

#include <algorithm>
#include <array>

namespace qm {

namespace {

    // Keypad 0 to 9 and the keypad's point: digits with Num Lock, moves without.
    constexpr std::array<uint16_t, 11> numLockKeys { 82, 83, 84, 85, 86, 87, 88, 89, 91, 92, 65 };
    // A to Z.
    constexpr std::array<uint16_t, 26> letterKeys { 0, 11, 8, 2, 14, 3, 5, 4, 34, 38, 40, 37, 46, 45, 31, 35, 12, 15, 1,
        17, 32, 9, 13, 7, 16, 6 };
    // Both Commands, both Options, both Controls.
    constexpr std::array<uint16_t, 6> chordKeys { 54, 55, 58, 61, 59, 62 };

}

bool GuestLockKeys::dependsOnNumLock(uint16_t macKeyCode)
{
    return std::find(numLockKeys.begin(), numLockKeys.end(), macKeyCode) != numLockKeys.end();
}

bool GuestLockKeys::dependsOnCapsLock(uint16_t macKeyCode)
{
    return std::find(letterKeys.begin(), letterKeys.end(), macKeyCode) != letterKeys.end();
}

GuestLockKeys::GuestLockKeys(std::function<Clock::time_point()> now)
    : m_now(std::move(now))
{
}

bool GuestLockKeys::Lock::state(Clock::time_point now) const
{
    if (inFlight(now) || !lightsFollow)
        return counted;
    return lit;
}

void GuestLockKeys::Lock::reported(bool on, Clock::time_point now)
{
    if (on != lit)
        lightsFollow = true;
    lit = on;
    // A report that crossed keys still on their way says what the guest had before them.
    if (!inFlight(now))
        counted = on;
}

void GuestLockKeys::Lock::sent(Clock::time_point now)
{
    counted = !state(now);
    lastSent = now;
}

void GuestLockKeys::guestReported(LockKeys lights)
{
    auto at = now();
    if (!m_known) {
        m_known = true;
        m_caps = { lights.capsLock, lights.capsLock, false, std::nullopt };
        m_num = { lights.numLock, lights.numLock, false, std::nullopt };
        return;
    }
    m_caps.reported(lights.capsLock, at);
    m_num.reported(lights.numLock, at);
}

void GuestLockKeys::keySent(uint16_t macKeyCode)
{
    if (!m_known)
        return;
    if (macKeyCode == capsLockKey)
        m_caps.sent(now());
    else if (macKeyCode == numLockKey)
        m_num.sent(now());
}

std::optional<LockKeys> GuestLockKeys::guest() const
{
    if (!m_known)
        return std::nullopt;
    auto at = now();
    return LockKeys { m_caps.state(at), m_num.state(at) };
}

std::vector<uint16_t> GuestLockKeys::tapsBefore(
    uint16_t macKeyCode, std::optional<LockKeys> host, const std::set<uint16_t>& held)
{
    std::vector<uint16_t> taps;
    auto guest = this->guest();
    if (!host || !guest)
        return taps;
    if (dependsOnNumLock(macKeyCode) && host->numLock != guest->numLock)
        taps.push_back(numLockKey);
    bool chord = std::any_of(chordKeys.begin(), chordKeys.end(), [&](uint16_t key) { return held.contains(key); });
    if (dependsOnCapsLock(macKeyCode) && !chord && host->capsLock != guest->capsLock)
        taps.push_back(capsLockKey);
    for (auto key : taps)
        keySent(key);
    return taps;
}

std::vector<uint16_t> GuestLockKeys::tapsToMatch(std::optional<LockKeys> host)
{
    std::vector<uint16_t> taps;
    auto guest = this->guest();
    if (!host || !guest)
        return taps;
    if (host->numLock != guest->numLock)
        taps.push_back(numLockKey);
    if (host->capsLock != guest->capsLock)
        taps.push_back(capsLockKey);
    for (auto key : taps)
        keySent(key);
    return taps;
}

}
