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
        EXPECT_EQ(group.title, "Always on This Computer");
        EXPECT_EQ(group.shortcuts,
            (std::vector<Shortcut> { { "Release the Keyboard", "\u2303\u2325", std::nullopt },
                { "VM Switcher", "\u2303\u2325V", HotKeySpec::defaultSwitcher() } }));

        // The user turned the switcher's chord off: no row for it.
        group = KeyboardShortcutCatalog::alwaysOnTheMac(
            ReleaseShortcut::commandOption, HotKeySpec::switcherFromStored(""));
        EXPECT_EQ(
            group.shortcuts, (std::vector<Shortcut> { { "Release the Keyboard", "\u2325\u2318", std::nullopt } }));
    }

    TEST(KeyboardShortcutCatalog, KeysReadAsTheDesktopWritesThem)
    {
        using Mapping = KeyboardShortcutCatalog::KeyMapping;
        struct Case {
            const char* keys;
            Mapping mapping;
            const char* expected;
        } cases[] = {
            { "\u2318N", Mapping::menus, "Ctrl+N" },
            { "\u21E7\u2318I", Mapping::menus, "Ctrl+Shift+I" },
            { "\u2325\u2318.", Mapping::menus, "Ctrl+Alt+." },
            { "\u2303\u2318S", Mapping::menus, "Super+Ctrl+S" },
            { "\u2303\u2325V", Mapping::menus, "Super+Alt+V" },
            { "\u2318\u232B", Mapping::menus, "Ctrl+Backspace" },
            { "Space or \u2318Y", Mapping::menus, "Space or Ctrl+Y" },
            // Where the VM has the keyboard, Control is the guest's Ctrl and Command is Super.
            { "\u2303\u2325", Mapping::guest, "Ctrl+Alt" },
            { "\u2325\u2318", Mapping::guest, "Super+Alt" },
            { "\u21E7\u2318G", Mapping::guest, "Super+Shift+G" },
            { "", Mapping::menus, "" },
        };
        for (auto& c : cases)
            EXPECT_EQ(KeyboardShortcutCatalog::desktopKeys(c.keys, c.mapping), c.expected) << c.keys;

        auto always
            = KeyboardShortcutCatalog::alwaysOnTheMac(ReleaseShortcut::controlOption, HotKeySpec::defaultSwitcher());
        EXPECT_EQ(KeyboardShortcutCatalog::mappingOf(always, always.shortcuts[0]), Mapping::guest);
        EXPECT_EQ(KeyboardShortcutCatalog::mappingOf(always, always.shortcuts[1]), Mapping::menus);
        auto& console = KeyboardShortcutCatalog::groups().back();
        // The console's chords are the application's own, Ctrl with Shift, never Super.
        for (auto& shortcut : console.shortcuts) {
            EXPECT_EQ(KeyboardShortcutCatalog::mappingOf(console, shortcut), Mapping::menus) << shortcut.title;
            EXPECT_TRUE(KeyboardShortcutCatalog::desktopKeys(shortcut.keys, Mapping::menus).starts_with("Ctrl+Shift+"))
                << shortcut.title;
        }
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
