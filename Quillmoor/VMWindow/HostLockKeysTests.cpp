/*
 * Checks HostLockKeys against a live desktop and against key events built by hand. The first test
 * presses lock keys with xdotool and polls now() until the answer follows; the second gives of()
 * events with chosen modifier states. Each test skips itself on platforms where it can't work.
 */
#include "Platform/Testing/PeerProgram.h"
#include "Quillmoor/VMWindow/HostLockKeys.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <gtest/gtest.h>
#include <unistd.h>

namespace quillmoor {
namespace {

    using namespace std::chrono_literals;

    // Presses the key through the X server, which a posted Qt event would not reach, and returns
    // the program's exit status.
    int xdotool(const std::string& key)
    {
        qm::SpawnOptions options;
        options.output = STDOUT_FILENO;
        options.error = STDERR_FILENO;
        return qm::PeerProgram::status({ "xdotool", "key", key }, options);
    }

    // Under a real X server (the screens test's Xvfb): the lights follow the lock keys typed there.
    TEST(X11LockKeys, TheHostsLightsAreReadThroughXKB)
    {
        tarnwell::testApplication();
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X11 session (the Xvfb run of these tests)";
        if (!qm::PeerProgram::exists("xdotool"))
            GTEST_SKIP() << "xdotool is missing (scripts/bootstrap installs it)";
        auto before = HostLockKeys::now();
        ASSERT_TRUE(before) << "XKB has no Caps Lock and Num Lock indicators here";
        auto becomes = [](qm::LockKeys expected) {
            return tarnwell::runEventsUntil([&] { return HostLockKeys::now() == expected; }, 10s);
        };
        // Expected values are relative to the lights found at the start, so the test works
        // whichever locks were on.
        ASSERT_EQ(xdotool("Num_Lock"), 0);
        EXPECT_TRUE(becomes({ before->capsLock, !before->numLock }));
        ASSERT_EQ(xdotool("Caps_Lock"), 0);
        EXPECT_TRUE(becomes({ !before->capsLock, !before->numLock }));
        ASSERT_EQ(xdotool("Caps_Lock"), 0);
        ASSERT_EQ(xdotool("Num_Lock"), 0);
        EXPECT_TRUE(becomes(*before));
    }

    // A key event carries the lock state the desktop had; Num Lock is the modifier XKB maps it to.
    TEST(X11LockKeys, KeyEventsCarryTheLocks)
    {
        tarnwell::testApplication();
        auto platform = QGuiApplication::platformName();
        if (platform != QStringLiteral("xcb") && platform != QStringLiteral("offscreen"))
            GTEST_SKIP() << "runs on X11 and offscreen";
        // Called for its side effect: now() stores the Num Lock mask that of() uses on xcb.
        if (platform == QStringLiteral("xcb"))
            HostLockKeys::now();
        // 0x13 is Shift (0x01), Caps Lock (0x02) and Mod2 (0x10) together: Shift must not change
        // either answer.
        for (auto [state, locks] : { std::pair { 0x00u, qm::LockKeys {} }, { 0x02u, qm::LockKeys { true, false } },
                 { 0x10u, qm::LockKeys { false, true } }, { 0x13u, qm::LockKeys { true, true } } }) {
            QKeyEvent event(QEvent::KeyPress, Qt::Key_7, Qt::KeypadModifier, 79 + 8, 0, state);
            EXPECT_EQ(HostLockKeys::of(event), locks) << state;
        }
    }

}
}
