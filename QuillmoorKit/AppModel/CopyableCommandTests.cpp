/*
 * Drives the copy button on a manual clock, so that the check mark's 1.5 s can be tested to the
 * millisecond without waiting.
 */
#include "QuillmoorKit/AppModel/CopyableCommand.h"
#include "QuillmoorKit/Runtime/RuntimeTestSupport.h"

#include <gtest/gtest.h>

using namespace qm;
using namespace std::chrono_literals;

TEST(CopyButtonModel, TheCheckMarkStaysUntilAMomentAfterTheLastClick)
{
    qm::testing::ManualTime time;
    std::string clipboard = "something else";
    int writes = 0;
    CopyButtonModel button(
        "sudo mount -t virtiofs share /mnt", CopyableCommand::copyLabel,
        [&](const std::string& text) {
            clipboard = text;
            ++writes;
        },
        time.queue);
    int changes = 0;
    auto watching = button.observe([&] { ++changes; });
    EXPECT_FALSE(button.copied());
    EXPECT_EQ(button.symbolName(), "doc.on.doc");
    EXPECT_EQ(button.tooltip(), "Copy Command");

    button.copy();
    EXPECT_EQ(clipboard, "sudo mount -t virtiofs share /mnt");
    EXPECT_TRUE(button.copied());
    EXPECT_EQ(button.symbolName(), "checkmark");
    EXPECT_EQ(button.tooltip(), "Copied");

    // A second click a second later restarts the moment: the first timer does nothing.
    time.advance(1000ms);
    button.copy();
    time.advance(1000ms);
    EXPECT_TRUE(button.copied());
    // The second click came at 1000 ms, so its timer is due at 2500 ms: the mark is still on at
    // 2499 and off at 2500.
    time.advance(499ms);
    EXPECT_TRUE(button.copied());
    time.advance(1ms);
    EXPECT_FALSE(button.copied());
    EXPECT_EQ(button.tooltip(), "Copy Command");
    EXPECT_EQ(writes, 2);
    // The second click sets a flag that is already on, which observers aren't told of.
    EXPECT_EQ(changes, 2) << "on, then off once";
}

TEST(CopyButtonModel, ADestroyedButtonLeavesNoTimerBehind)
{
    qm::testing::ManualTime time;
    {
        // With an empty writer, a click skips the clipboard but still starts the timer.
        CopyButtonModel button("ip", "Copy Address", {}, time.queue);
        button.copy();
    }
    // Goes past the 1500 ms at which the timer would have touched the destroyed button.
    time.advance(2000ms);
    CopyableCommand command { "uname -a", std::nullopt };
    EXPECT_FALSE(command.hasCaption());
}
