#include "QuillmoorKit/Shell/ShellPreferences.h"

#include <gtest/gtest.h>

using namespace qm;

TEST(ShellPreferences, DefaultsAndUnreadableValues)
{
    MemoryPreferences store;
    EXPECT_TRUE(AppPreferences::showsMenuBarItem(store));
    EXPECT_TRUE(AppPreferences::suspendsOnBattery(store));
    EXPECT_TRUE(AppPreferences::recordsSound(store));
    EXPECT_EQ(AppPreferences::cliLocation(store), CLIInstaller::Location::userLocal);
    EXPECT_EQ(AppPreferences::terminalApp(store), TerminalApp::terminal);
    EXPECT_EQ(AppPreferences::windowCloseAction(store), WindowCloseAction::ask);
    EXPECT_EQ(AppPreferences::layout(store), ShelfLayout::grid);

    store.setValue(AppPreferences::menuBarShownKey, "no");
    EXPECT_TRUE(AppPreferences::showsMenuBarItem(store));
    store.setValue(AppPreferences::menuBarShownKey, false);
    EXPECT_FALSE(AppPreferences::showsMenuBarItem(store));
    store.setValue(AppPreferences::cliLocationKey, "usrLocal");
    EXPECT_EQ(AppPreferences::cliLocation(store), CLIInstaller::Location::usrLocal);
    store.setValue(AppPreferences::terminalKey, "iterm");
    EXPECT_EQ(AppPreferences::terminalApp(store), TerminalApp::terminal);
    store.setValue(AppPreferences::terminalKey, "iTerm");
    EXPECT_EQ(AppPreferences::terminalApp(store), TerminalApp::iTerm);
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

// A user name ends up in an ssh command line and a terminal script; a name edited into the store
// by hand used to read back unchecked.
TEST(ShellPreferences, SSHUserIsCheckedOnWriteAndOnRead)
{
    MemoryPreferences store;
    auto vm = *UUID::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    std::string key = std::string(AppPreferences::sshUserPrefix) + vm.text();
    EXPECT_EQ(AppPreferences::sshUser(store, vm, "Ada"), "ada");
    EXPECT_EQ(AppPreferences::sshUser(store, vm, "Ada Lovelace"), std::nullopt);

    EXPECT_TRUE(AppPreferences::setSSHUser(store, " \tdeploy\t ", vm));
    EXPECT_EQ(store.stringValue(key, ""), "deploy");
    EXPECT_EQ(AppPreferences::sshUser(store, vm, "ada"), "deploy");

    for (auto hostile : { "x; rm -rf ~", "a\nb", "-oProxyCommand=x", "$(id)" }) {
        EXPECT_FALSE(AppPreferences::setSSHUser(store, hostile, vm)) << hostile;
        EXPECT_EQ(store.stringValue(key, ""), "deploy");
    }
    store.setValue(key, "x; rm -rf ~");
    EXPECT_EQ(AppPreferences::sshUser(store, vm, "ada"), "ada");

    EXPECT_TRUE(AppPreferences::setSSHUser(store, "   ", vm));
    EXPECT_FALSE(store.value(key));
}
