#include "QuillmoorKit/VMWindow/GuestLockKeys.h"

#include <gtest/gtest.h>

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
        GuestLockKeys locks;
        locks.guestReported(none);
        EXPECT_EQ(locks.tapsBefore(keypad7, numOnly, {}), Taps { num });
        EXPECT_EQ(locks.tapsBefore(keypad7, numOnly, {}), Taps {});
        // Caps Lock pressed in the window: the host's light and the guest's change together.
        locks.keySent(caps);
        EXPECT_EQ(locks.guest(), both);
        EXPECT_EQ(locks.tapsBefore(letterQ, both, {}), Taps {});
        // The guest turns its Num Lock off by itself; the next keypad key follows the host again.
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

}
}
