#include "QuillmoorKit/VMWindow/GuestLockKeys.h"

#include <deque>
#include <gtest/gtest.h>
#include <string>

namespace qm {
namespace {

    using Taps = std::vector<uint16_t>;
    constexpr uint16_t keypad7 = 89, keypadPoint = 65, keypadPlus = 69, letterQ = 12, digit1 = 18, returnKey = 36;
    constexpr uint16_t caps = GuestLockKeys::capsLockKey, num = GuestLockKeys::numLockKey;
    constexpr LockKeys none {}, capsOnly { true, false }, numOnly { false, true }, both { true, true };

    TEST(GuestLockKeys, EachKeyBringsInLineOnlyTheLockItDependsOn)
    {
        struct Case {
            uint16_t key;
            LockKeys host, guest;
            Taps taps;
        } cases[] = {
            { keypad7, numOnly, none, { num } },
            { keypadPoint, none, numOnly, { num } },
            { keypad7, both, numOnly, {} },
            { keypadPlus, numOnly, none, {} },
            { letterQ, capsOnly, none, { caps } },
            { letterQ, none, both, { caps } },
            { letterQ, numOnly, none, {} },
            { digit1, both, none, {} },
            { returnKey, both, none, {} },
        };
        for (const auto& c : cases) {
            GuestLockKeys locks;
            locks.guestReported(c.guest);
            EXPECT_EQ(locks.tapsBefore(c.key, c.host, {}), c.taps) << "key " << c.key;
        }
    }

    TEST(GuestLockKeys, NothingIsTappedWhileEitherSideIsUnknown)
    {
        GuestLockKeys locks;
        EXPECT_EQ(locks.tapsBefore(keypad7, numOnly, {}), Taps {});
        EXPECT_EQ(locks.tapsToMatch(both), Taps {});
        locks.keySent(num);
        EXPECT_EQ(locks.guest(), std::nullopt);
        locks.guestReported(none);
        EXPECT_EQ(locks.tapsBefore(keypad7, std::nullopt, {}), Taps {});
        EXPECT_EQ(locks.tapsToMatch(std::nullopt), Taps {});
        EXPECT_EQ(locks.guest(), none);
    }

    // A tap, or the person's own lock key, counts at once: the next key doesn't tap again while
    // the guest's lights are still on their way.
    TEST(GuestLockKeys, KeysSentCountUntilTheGuestReportsAgain)
    {
        GuestLockKeys::Clock::time_point time;
        GuestLockKeys locks([&] { return time; });
        locks.guestReported(none);
        EXPECT_EQ(locks.tapsBefore(keypad7, numOnly, {}), Taps { num });
        EXPECT_EQ(locks.tapsBefore(keypad7, numOnly, {}), Taps {});
        // Caps Lock pressed in the window: the host's light and the guest's change together.
        locks.keySent(caps);
        EXPECT_EQ(locks.guest(), both);
        EXPECT_EQ(locks.tapsBefore(letterQ, both, {}), Taps {});
        // Later the guest turns its Num Lock off by itself; the next keypad key follows the host
        // again.
        time += GuestLockKeys::settleTime;
        locks.guestReported(capsOnly);
        EXPECT_EQ(locks.tapsBefore(keypad7, both, {}), Taps { num });
        EXPECT_EQ(locks.guest(), both);
    }

    TEST(GuestLockKeys, TakingTheKeyboardMatchesBothLocks)
    {
        struct Case {
            LockKeys host, guest;
            Taps taps;
        } cases[] = {
            { both, none, { num, caps } },
            { numOnly, capsOnly, { num, caps } },
            { capsOnly, capsOnly, {} },
            { none, numOnly, { num } },
        };
        for (const auto& c : cases) {
            GuestLockKeys locks;
            locks.guestReported(c.guest);
            EXPECT_EQ(locks.tapsToMatch(c.host), c.taps);
            EXPECT_EQ(locks.guest(), c.host);
        }
    }

    TEST(GuestLockKeys, CapsLockIsLeftAloneInChords)
    {
        for (uint16_t held : { 55, 54, 58, 61, 59, 62 }) {
            GuestLockKeys locks;
            locks.guestReported(none);
            EXPECT_EQ(locks.tapsBefore(letterQ, capsOnly, { held }), Taps {}) << held;
            EXPECT_EQ(locks.tapsBefore(keypad7, numOnly, { held }), Taps { num }) << held;
        }
        GuestLockKeys shifted;
        shifted.guestReported(none);
        EXPECT_EQ(shifted.tapsBefore(letterQ, capsOnly, { 56 }), Taps { caps });
    }

    // A guest behind its display, as the window's keys reach it: what the window sent waits until
    // the guest handles it (or loses it); the guest's lights change only when it updates them, and
    // each change waits as the display's report until the window reads it.
    struct Rig {
        GuestLockKeys::Clock::time_point time;
        GuestLockKeys locks { [this] { return time; } };
        LockKeys host;
        LockKeys guest, lit;
        // Whether the guest's lights show its locks at all.
        bool showsLights = true;
        std::deque<uint16_t> keys;
        std::deque<LockKeys> reports;
        // Each keypad digit as the guest took it: the digit, or "." for a move.
        std::string typed;

        static void toggle(LockKeys& lights, uint16_t key)
        {
            if (key == caps)
                lights.capsLock = !lights.capsLock;
            else if (key == num)
                lights.numLock = !lights.numLock;
        }
        void send(uint16_t key)
        {
            keys.push_back(key);
            locks.keySent(key);
        }
        // The person presses a key in the window; a lock key turns the host's lock too.
        void press(uint16_t key)
        {
            toggle(host, key);
            // The taps are counted as they are made; the person's key as it goes.
            for (auto tap : locks.tapsBefore(key, host, {}))
                keys.push_back(tap);
            send(key);
        }
        void focus()
        {
            for (auto tap : locks.tapsToMatch(host))
                keys.push_back(tap);
        }
        void handle(size_t count = SIZE_MAX)
        {
            for (; count > 0 && !keys.empty(); --count) {
                auto key = keys.front();
                keys.pop_front();
                toggle(guest, key);
                if (GuestLockKeys::dependsOnNumLock(key))
                    typed += guest.numLock ? char('0' + key - 82) : '.';
            }
        }
        void drop() { keys.pop_front(); }
        void updateLights()
        {
            if (showsLights && guest != lit)
                reports.push_back(lit = guest);
        }
        void deliver(size_t count = SIZE_MAX)
        {
            for (; count > 0 && !reports.empty(); --count) {
                locks.guestReported(reports.front());
                reports.pop_front();
            }
        }
        void settle()
        {
            handle();
            updateLights();
            deliver();
        }
        void wait(std::chrono::milliseconds span) { time += span; }
    };

    constexpr uint16_t keypad4 = 86, keypad5 = 87, keypad6 = 88;
    using namespace std::chrono_literals;

    // Bursts of lock keys and keypad keys with the guest's lights reported late, not at all or
    // across the keys sent after them. Every keypad digit is typed as the host's Num Lock says when
    // it was pressed: its moves as moves, its digits as digits; and whatever the count made of the
    // burst, once the keys have settled the guest's lights decide, at the next key.
    TEST(GuestLockKeys, TheGuestsLightsWinOverTheCountOnceTheKeysSettle)
    {
        struct Case {
            const char* what;
            LockKeys host, guest;
            std::function<void(Rig&)> steps;
            std::string typed;
        };
        // As the console's login does: a keypad digit in the guest's own Num Lock, to make its
        // lights move once.
        auto lightsShown = [](Rig& rig) {
            rig.press(keypad4);
            rig.settle();
        };
        // xdotool's keypad key with the host's Num Lock on: Num Lock, the key, Num Lock again.
        auto xdotool = [](Rig& rig, uint16_t key) {
            rig.press(num);
            rig.press(key);
            rig.press(num);
        };
        for (const auto& c : std::vector<Case> {
                 { "each report before the next key", numOnly, none,
                     [](Rig& rig) {
                         rig.press(keypad4);
                         rig.settle();
                         rig.press(keypad5);
                         rig.settle();
                     },
                     "45" },
                 { "a report that crosses the keys sent after it", numOnly, numOnly,
                     [&](Rig& rig) {
                         xdotool(rig, keypad4);
                         rig.handle(1);
                         rig.updateLights();
                         xdotool(rig, keypad5);
                         // The report of the first Num Lock arrives after the later keys went.
                         rig.deliver();
                         xdotool(rig, keypad6);
                         rig.handle(4);
                         rig.updateLights();
                         rig.deliver();
                         rig.press(keypad4);
                         rig.settle();
                     },
                     "...4" },
                 { "reports that come only after the whole burst", numOnly, none,
                     [&](Rig& rig) {
                         rig.press(keypad4);
                         xdotool(rig, keypad5);
                         rig.handle(2);
                         rig.updateLights();
                         xdotool(rig, keypad6);
                         rig.press(keypad5);
                         rig.wait(300ms);
                         rig.deliver();
                         rig.press(keypad6);
                         rig.settle();
                     },
                     "4..56" },
                 { "a guest that updates its lights once for several keys", numOnly, numOnly,
                     [&](Rig& rig) {
                         xdotool(rig, keypad4);
                         xdotool(rig, keypad5);
                         rig.handle(4);
                         rig.updateLights();
                         rig.press(keypad6);
                         rig.handle();
                         rig.deliver();
                         rig.handle();
                         rig.updateLights();
                         rig.deliver();
                         rig.press(keypad4);
                         rig.settle();
                     },
                     "..64" },
                 // No light moves for the lost key: only the lights' last word can tell.
                 { "a Num Lock the guest lost", numOnly, none,
                     [&](Rig& rig) {
                         lightsShown(rig);
                         rig.press(num);
                         rig.drop();
                         rig.settle();
                         rig.wait(GuestLockKeys::settleTime);
                         rig.press(keypad5);
                         rig.settle();
                     },
                     "4." },
                 { "a Num Lock the guest lost, mended when the window takes the keyboard", numOnly, none,
                     [&](Rig& rig) {
                         lightsShown(rig);
                         rig.press(num);
                         rig.drop();
                         rig.settle();
                         rig.wait(GuestLockKeys::settleTime);
                         rig.focus();
                         rig.press(keypad5);
                         rig.settle();
                     },
                     "4." },
                 { "an extra Num Lock the guest got from elsewhere", numOnly, none,
                     [&](Rig& rig) {
                         lightsShown(rig);
                         rig.press(keypad5);
                         // A key from outside the window's count, sent while the window's keys were
                         // still on their way.
                         rig.keys.push_back(num);
                         rig.settle();
                         rig.wait(GuestLockKeys::settleTime);
                         rig.press(keypad6);
                         rig.settle();
                     },
                     "456" },
                 // Nothing shows it the lights follow the lock: the count stands, and the keypad
                 // isn't tapped back and forth.
                 { "a guest whose lights never move", numOnly, none,
                     [](Rig& rig) {
                         rig.showsLights = false;
                         for (auto key : { keypad4, keypad5, keypad6 }) {
                             rig.press(key);
                             rig.settle();
                             rig.wait(3 * GuestLockKeys::settleTime);
                         }
                     },
                     "456" },
             }) {
            SCOPED_TRACE(c.what);
            Rig rig;
            rig.host = c.host;
            rig.guest = rig.lit = c.guest;
            rig.locks.guestReported(c.guest);
            c.steps(rig);
            EXPECT_EQ(rig.typed, c.typed);
            rig.wait(GuestLockKeys::settleTime);
            EXPECT_EQ(rig.locks.guest(), rig.guest);
        }
    }

}
}
