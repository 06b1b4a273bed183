#include "QuillmoorKit/VMWindow/LinuxKeyMap.h"
#include "QuillmoorKit/VMWindow/ShortcutGroups.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    TEST(KeyboardShortcutCatalog, AlwaysOnTheMacFollowsTheReleaseChordAndTheSwitcher)
    {
        using Shortcut = KeyboardShortcutCatalog::Shortcut;
        auto group = KeyboardShortcutCatalog::alwaysOnTheMac(
            ReleaseShortcut::controlOption, HotKeySpec::switcherFromStored(std::nullopt));
        EXPECT_EQ(group.title, "Always on the Mac");
        EXPECT_EQ(group.shortcuts,
            (std::vector<Shortcut> { { "Release the Keyboard", "\u2303\u2325", std::nullopt },
                { "VM Switcher", "\u2303\u2325V", HotKeySpec::defaultSwitcher() } }));

        // The user turned the switcher's chord off: no row for it.
        group = KeyboardShortcutCatalog::alwaysOnTheMac(
            ReleaseShortcut::commandOption, HotKeySpec::switcherFromStored(""));
        EXPECT_EQ(
            group.shortcuts, (std::vector<Shortcut> { { "Release the Keyboard", "\u2325\u2318", std::nullopt } }));
    }

    // A global hot key is grabbed by the desktop's key code: every key a chord may use has one,
    // and it reads back as the same Mac key.
    TEST(LinuxKeyMap, EveryNamedHotKeyHasADesktopKey)
    {
        for (auto& [code, name] : HotKeySpec::keyNames()) {
            auto x11 = LinuxKeyMap::x11KeyCodeForMac(code);
            ASSERT_TRUE(x11) << name;
            EXPECT_EQ(LinuxKeyMap::macKeyCodeForX11(*x11), code) << name;
        }
        EXPECT_EQ(LinuxKeyMap::x11KeyCodeForMac(9), 55u); // V
        EXPECT_EQ(LinuxKeyMap::x11KeyCodeForMac(59), 37u); // left Ctrl, not the right one
        EXPECT_EQ(LinuxKeyMap::x11KeyCodeForMac(0xFFFF), std::nullopt);
    }

}
}
