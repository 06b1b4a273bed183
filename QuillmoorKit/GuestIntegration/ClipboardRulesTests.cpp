/*
 * Checks type selection, fingerprints, echo suppression and the publisher attribute. The echo test
 * is one running sequence on a single guard, so each expectation there depends on the calls before
 * it.
 */
#include "QuillmoorKit/GuestIntegration/ClipboardRules.h"

#include <gtest/gtest.h>

using namespace qm;

namespace {
ClipboardPayload plainClip(std::string value)
{
    return { { { "public.utf8-plain-text", std::move(value) } }, {} };
}
}

TEST(ClipboardPolicy, ChoosesTypesInItsOwnOrder)
{
    using Types = std::vector<std::string>;
    // The input has HTML first and twice; the result has it last and once.
    EXPECT_EQ(ClipboardPolicy::typesToSend({ "public.html", "public.utf8-plain-text", "public.html" }),
        (Types { "public.utf8-plain-text", "public.html" }));
    EXPECT_EQ(ClipboardPolicy::typesToSend({ "public.utf8-plain-text", "org.nspasteboard.ConcealedType" }), Types {});
    // Matching is case-sensitive, and types outside the shared list are dropped.
    EXPECT_EQ(ClipboardPolicy::typesToSend({ "public.UTF8-plain-text", "com.example.x" }), Types {});
    EXPECT_FALSE(ClipboardPolicy::isConcealed({}));
    EXPECT_TRUE(ClipboardPolicy::isConcealed({ "a", "com.agilebits.onepassword" }));
}

TEST(ClipboardPayload, FingerprintAndSize)
{
    ClipboardPayload empty;
    EXPECT_TRUE(empty.isEmpty());
    // With nothing fed in, the hash keeps its starting value.
    EXPECT_EQ(empty.fingerprint(), 0xcbf29ce484222325ULL);
    // FNV-1a of "t", 0xFF, "a", 0xFF by hand.
    uint64_t h = 0xcbf29ce484222325ULL;
    for (uint8_t b : { uint8_t('t'), uint8_t(0xFF), uint8_t('a'), uint8_t(0xFF) })
        h = (h ^ b) * 0x100000001b3ULL;
    EXPECT_EQ((ClipboardPayload { { { "t", "a" } }, {} }.fingerprint()), h);

    ClipboardPayload ab { { { "b", "1" }, { "a", "22" } }, { { "x", "333" }, { "y", "" } } };
    ClipboardPayload ba { { { "a", "22" }, { "b", "1" } }, { { "x", "333" }, { "y", "" } } };
    // Same items as `ab`, so only the order of the files can change the fingerprint.
    ClipboardPayload filesSwapped { ab.items, { { "y", "" }, { "x", "333" } } };
    EXPECT_EQ(ab.fingerprint(), ba.fingerprint());
    EXPECT_NE(ab.fingerprint(), filesSwapped.fingerprint());
    // 1 + 2 bytes of items and 3 + 0 bytes of files.
    EXPECT_EQ(ab.byteCount(), 6);
}

TEST(ClipboardEchoGuard, SuppressesOneEchoEachWay)
{
    ClipboardEchoGuard guard;
    ClipboardPayload x = plainClip("x"), y = plainClip("y");
    // The host's own write of the guest's clipboard isn't sent back; the count is then used up.
    guard.noteApplied(7);
    EXPECT_FALSE(guard.shouldSend(x, 7));
    EXPECT_TRUE(guard.shouldSend(x, 7));
    guard.noteApplied(8);
    // Change 9 isn't the noted 8, so it is sent, yet the note is used up all the same. This call
    // also leaves x as the last payload sent.
    EXPECT_TRUE(guard.shouldSend(x, 9));
    EXPECT_EQ(guard.appliedChangeCount, std::nullopt);

    // Sent X comes back once: dropped; again: applied.
    EXPECT_FALSE(guard.shouldApply(ClipboardPayload {}));
    // The empty payload just before returned early and left x's fingerprint in place for this
    // match.
    EXPECT_FALSE(guard.shouldApply(x));
    EXPECT_TRUE(guard.shouldApply(x));

    EXPECT_TRUE(guard.shouldSend(x, 10));
    // The arrival of y differs from the sent x, so it is applied, and x's fingerprint is spent.
    EXPECT_TRUE(guard.shouldApply(y));
    EXPECT_TRUE(guard.shouldSend(x, 11));
    // Having no payload clears the fingerprint stored by the previous call, which is why x is
    // applied next.
    EXPECT_FALSE(guard.shouldSend(std::nullopt, 12));
    EXPECT_TRUE(guard.shouldApply(x));
    EXPECT_FALSE(guard.shouldSend(ClipboardPayload {}, 13));
    guard.noteApplied(1);
    guard.reset();
    EXPECT_EQ(guard, ClipboardEchoGuard {});
}

TEST(ClipboardQuarantine, NamesThePublisher)
{
    EXPECT_STREQ(ClipboardQuarantine::attributeName, "user.xdg.publisher");
    EXPECT_EQ(ClipboardQuarantine::value(), "Quillmoor");
}
