#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/GuestIntegration/SSHTarget.h"
#include "QuillmoorKit/Shell/ShellPreferences.h"

#include <functional>
#include <gtest/gtest.h>

using namespace qm;

TEST(ShellPreferences, DefaultsAndUnreadableValues)
{
    MemoryPreferences store;
    EXPECT_TRUE(AppPreferences::showsMenuBarItem(store));
    EXPECT_TRUE(AppPreferences::suspendsOnBattery(store));
    EXPECT_TRUE(AppPreferences::recordsSound(store));
    EXPECT_EQ(AppPreferences::cliLocation(store), CLIInstaller::Location::userLocal);
    EXPECT_EQ(AppPreferences::terminalID(store), std::nullopt);
    EXPECT_EQ(AppPreferences::windowCloseAction(store), WindowCloseAction::ask);
    EXPECT_EQ(AppPreferences::layout(store), ShelfLayout::grid);

    store.setValue(AppPreferences::menuBarShownKey, "no");
    EXPECT_TRUE(AppPreferences::showsMenuBarItem(store));
    store.setValue(AppPreferences::menuBarShownKey, false);
    EXPECT_FALSE(AppPreferences::showsMenuBarItem(store));
    store.setValue(AppPreferences::cliLocationKey, "usrLocal");
    EXPECT_EQ(AppPreferences::cliLocation(store), CLIInstaller::Location::usrLocal);
    store.setValue(AppPreferences::terminalKey, "");
    EXPECT_EQ(AppPreferences::terminalID(store), std::nullopt);
    store.setValue(AppPreferences::terminalKey, "org.gnome.Terminal.desktop");
    EXPECT_EQ(AppPreferences::terminalID(store), "org.gnome.Terminal.desktop");
    store.setValue(AppPreferences::layoutKey, "list");
    EXPECT_EQ(AppPreferences::layout(store), ShelfLayout::list);
    AppPreferences::setWindowCloseAction(store, WindowCloseAction::keepRunning);
    EXPECT_EQ(store.stringValue(AppPreferences::closeActionKey, ""), "keepRunning");
}

TEST(ShellPreferences, SwitcherHotKeyEmptyIsOffMissingIsTheDefault)
{
    MemoryPreferences store;
    EXPECT_EQ(AppPreferences::switcherHotKey(store), HotKeySpec::defaultSwitcher());
    AppPreferences::setSwitcherHotKey(store, std::nullopt);
    EXPECT_EQ(store.stringValue(AppPreferences::switcherHotKeyKey, "x"), "");
    EXPECT_EQ(AppPreferences::switcherHotKey(store), std::nullopt);
    AppPreferences::setSwitcherHotKey(store, HotKeySpec { 122, { 10 } });
    EXPECT_EQ(store.stringValue(AppPreferences::switcherHotKeyKey, ""), "10:122");
    EXPECT_EQ(AppPreferences::switcherHotKey(store), (HotKeySpec { 122, { 10 } }));
    store.setValue(AppPreferences::switcherHotKeyKey, "3:x");
    EXPECT_EQ(AppPreferences::switcherHotKey(store), std::nullopt);
    store.setValue(AppPreferences::switcherHotKeyKey, 39);
    EXPECT_EQ(AppPreferences::switcherHotKey(store), HotKeySpec::defaultSwitcher());
    store.remove(AppPreferences::switcherHotKeyKey);
    EXPECT_EQ(AppPreferences::switcherHotKey(store), HotKeySpec::defaultSwitcher());
}

// A user name ends up in an ssh command line. The field stores what the user typed, even a name it
// warns about; what reads back reaches ssh only as one argument word, or not at all.
TEST(ShellPreferences, SSHUserIsStoredAsTypedAndReachesSSHAsOneWord)
{
    MemoryPreferences store;
    auto vm = *UUID::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    std::string key = std::string(AppPreferences::sshUserPrefix) + vm.text();
    EXPECT_EQ(AppPreferences::sshUser(store, vm, "Ada"), "ada");
    EXPECT_EQ(AppPreferences::sshUser(store, vm, "Ada Lovelace"), std::nullopt);

    AppPreferences::setSSHUser(store, " \tdeploy\t ", vm);
    EXPECT_EQ(store.stringValue(key, ""), "deploy");
    EXPECT_EQ(AppPreferences::sshUser(store, vm, "ada"), "deploy");

    struct Case {
        const char* typed;
        // The words before "--", or none when the target is refused.
        std::optional<std::vector<std::string>> options;
    };
    for (const Case& c : std::vector<Case> {
             // Stored as typed, but ssh refuses these users, so no command is made with them.
             { "x; rm -rf ~", std::nullopt },
             { "$(id)", std::nullopt },
             { "a\nb", std::nullopt },
             { "-oProxyCommand=x", std::nullopt },
         }) {
        AppPreferences::setSSHUser(store, c.typed, vm);
        auto user = AppPreferences::sshUser(store, vm, "ada");
        ASSERT_EQ(user, c.typed);
        auto words = SSHTarget::make(*user, "192.168.64.5").commandArguments({}, {});
        if (!c.options) {
            EXPECT_FALSE(words) << c.typed;
            continue;
        }
        auto expected = *c.options;
        expected.insert(expected.end(), { "--", "192.168.64.5" });
        EXPECT_EQ(words, expected) << c.typed;
    }

    AppPreferences::setSSHUser(store, "   ", vm);
    EXPECT_FALSE(store.value(key));
    EXPECT_EQ(AppPreferences::sshUser(store, vm, "ada"), "ada");
}

// Stored values as another version or a hand edit leaves them, in the real store's file, read back
// after the store is opened again.
TEST(ShellPreferences, StoredValuesReadBackFromTheSettingsFile)
{
    TemporaryFolder folder;
    auto file = folder.path() / "defaults.json";
    struct Case {
        const char* key;
        Json stored;
        std::function<bool(const Preferences&)> reads;
    };
    const std::vector<Case> cases {
        { "energy.keepAwake", "never", [](auto& s) { return AppPreferences::keepAwake(s) == KeepAwakeMode::never; } },
        { "energy.keepAwake", "whileRunning",
            [](auto& s) { return AppPreferences::keepAwake(s) == KeepAwakeMode::whileRunning; } },
        { "energy.keepAwake", "always",
            [](auto& s) { return AppPreferences::keepAwake(s) == KeepAwakeMode::whileRunningOnPower; } },
        { "energy.keepAwake", true,
            [](auto& s) { return AppPreferences::keepAwake(s) == KeepAwakeMode::whileRunningOnPower; } },
        { "energy.batteryThreshold", 20, [](auto& s) { return AppPreferences::batteryThreshold(s) == 20; } },
        { "energy.batteryThreshold", 0, [](auto& s) { return AppPreferences::batteryThreshold(s) == 10; } },
        { "energy.batteryThreshold", -5, [](auto& s) { return AppPreferences::batteryThreshold(s) == 10; } },
        { "energy.batteryThreshold", "15", [](auto& s) { return AppPreferences::batteryThreshold(s) == 10; } },
        { "energy.batterySuspend", "no", [](auto& s) { return AppPreferences::suspendsOnBattery(s); } },
        { "energy.batterySuspend", false, [](auto& s) { return !AppPreferences::suspendsOnBattery(s); } },
        { "capture.recordsSound", 0, [](auto& s) { return AppPreferences::recordsSound(s); } },
        { "vmWindow.closeAction", "shutDown",
            [](auto& s) { return AppPreferences::windowCloseAction(s) == WindowCloseAction::shutDown; } },
        { "vmWindow.closeAction", "ShutDown",
            [](auto& s) { return AppPreferences::windowCloseAction(s) == WindowCloseAction::ask; } },
        { "library.layout", 1, [](auto& s) { return AppPreferences::layout(s) == ShelfLayout::grid; } },
        { "cli.location", "usrlocal",
            [](auto& s) { return AppPreferences::cliLocation(s) == CLIInstaller::Location::userLocal; } },
    };
    for (auto& test : cases) {
        {
            FilePreferences store(file);
            store.setValue(test.key, test.stored);
        }
        FilePreferences reopened(file);
        EXPECT_TRUE(test.reads(reopened)) << test.key << " = " << test.stored.dump();
    }
}
