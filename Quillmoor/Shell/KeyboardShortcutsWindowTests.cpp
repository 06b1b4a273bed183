#include "Platform/Core/Preferences.h"
#include "Quillmoor/Shell/DesktopKeyNames.h"
#include "Quillmoor/Shell/HotKeyEvents.h"
#include "Quillmoor/Shell/KeyboardShortcutsWindow.h"
#include "Quillmoor/Shell/MainMenu.h"
#include "Quillmoor/VMWindow/ConsoleWindow.h"
#include "QuillmoorKit/Shell/ShellPreferences.h"
#include "QuillmoorKit/VMWindow/ShortcutGroups.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <gtest/gtest.h>

using namespace quillmoor;

namespace {

QString keysOf(const QWidget& window, const char* title)
{
    auto* label = window.findChild<QLabel*>(QString::fromUtf8(title));
    return label ? label->text() : QStringLiteral("<no row>");
}

}

TEST(KeyboardShortcutsWindow, ListsTheChordsAsTheMenusWriteThem)
{
    tarnwell::testApplication();
    // Every chord the catalogue names reads as Qt writes the same menu shortcut, with the key
    // names the application gives Qt at start-up.
    useDesktopKeyNames(*QCoreApplication::instance());
    using namespace qm::KeyboardShortcutCatalog;
    for (auto& group : groups())
        for (auto& shortcut : group.shortcuts)
            if (shortcut.spec && mappingOf(group, shortcut) == KeyMapping::menus
                && shortcut.keys.find(' ') == std::string::npos) {
                EXPECT_EQ(
                    QString::fromStdString(desktopKeys(shortcut.keys, KeyMapping::menus)), shortcutText(*shortcut.spec))
                    << shortcut.title;
            }

    qm::MemoryPreferences store;
    KeyboardShortcutsWindow window(store);
    EXPECT_EQ(window.size(), KeyboardShortcutsWindow::contentSize);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Keyboard Shortcuts"));
    // No chord stored: the switcher's default; the release chord is always there.
    EXPECT_EQ(keysOf(window, "VM Switcher"), QStringLiteral("Super+Alt+V"));
    EXPECT_EQ(keysOf(window, "Release the Keyboard"), QStringLiteral("Ctrl+Alt"));
    EXPECT_EQ(keysOf(window, "Delete"), QStringLiteral("Ctrl+Backspace"));
    EXPECT_EQ(keysOf(window, "Quick Preview"), QStringLiteral("Space or Ctrl+Y"));
    EXPECT_EQ(keysOf(window, "Find in Console"), QStringLiteral("Ctrl+Shift+F"));
    EXPECT_EQ(keysOf(window, "Take Screenshot"), QStringLiteral("Ctrl+Alt+S"));
    QStringList sections;
    for (auto* header : { "Always on This Computer", "Virtual Machines", "Windows", "Console" })
        if (window.findChild<QWidget*>(QString::fromUtf8(header)))
            sections << header;
    EXPECT_EQ(sections.size(), 4);

    // The switcher turned off, and another release chord: the first group follows.
    store.setValue(qm::AppPreferences::switcherHotKeyKey, qm::Json(""));
    store.setValue(qm::ReleaseShortcuts::preferenceKey, qm::Json("commandOption"));
    window.refresh();
    EXPECT_EQ(keysOf(window, "VM Switcher"), QStringLiteral("<no row>"));
    EXPECT_EQ(keysOf(window, "Release the Keyboard"), QStringLiteral("Super+Alt"));
    bool footer = false;
    for (auto* label : window.findChildren<QLabel*>())
        footer = footer || label->text().contains(QStringLiteral("Press and release Super+Alt to give"));
    EXPECT_TRUE(footer);
    // A malformed chord shows no row either.
    store.setValue(qm::AppPreferences::switcherHotKeyKey, qm::Json("3:x"));
    window.refresh();
    EXPECT_EQ(keysOf(window, "VM Switcher"), QStringLiteral("<no row>"));
}

// The console's rows, pressed as the window writes them, do what they say in the console; the Super
// chords they had before, which the desktop keeps, now go nowhere.
TEST(KeyboardShortcutsWindow, TheConsoleRowsDoWhatTheySay)
{
    tarnwell::testApplication();
    useDesktopKeyNames(*QCoreApplication::instance());
    qm::MemoryPreferences store;
    KeyboardShortcutsWindow window(store);
    ConsoleTextView console;
    QStringList done;
    console.onFind = [&] { done << "find"; };
    console.onFindAgain = [&](bool backwards) { done << (backwards ? "previous" : "next"); };
    console.onInput = [&](const std::string& bytes) { done << QString::fromStdString("input " + bytes); };
    QApplication::clipboard()->setText(QStringLiteral("ls"));
    auto press = [&](QKeyCombination chord) {
        done.clear();
        QKeyEvent event(QEvent::KeyPress, chord.key(), chord.keyboardModifiers());
        QApplication::sendEvent(&console, &event);
        return done.join(',');
    };
    const std::pair<const char*, const char*> rows[] = {
        { "Find in Console", "find" },
        { "Find Next", "next" },
        { "Find Previous", "previous" },
        { "Paste into the VM", "input ls" },
    };
    for (auto& [title, effect] : rows) {
        auto keys = keysOf(window, title);
        auto chord = QKeySequence::fromString(keys, QKeySequence::NativeText);
        ASSERT_EQ(chord.count(), 1) << title << " " << keys.toStdString();
        EXPECT_EQ(press(chord[0]), QString::fromUtf8(effect)) << title << " " << keys.toStdString();
    }
    for (auto key : { Qt::Key_F, Qt::Key_G, Qt::Key_V })
        EXPECT_EQ(press(QKeyCombination(Qt::MetaModifier, key)), QString()) << key;
    EXPECT_EQ(press(QKeyCombination(Qt::MetaModifier | Qt::ShiftModifier, Qt::Key_G)), QString());
}

TEST(KeyboardShortcutsWindow, HelpMenuShowsOneWindowWithTheDockIconBack)
{
    tarnwell::testApplication();
    qm::MemoryPreferences store;
    int dockShown = 0;
    QMenuBar bar;
    MainMenuActions actions;
    actions.showTroubleshooting = [] {};
    actions.showKeyboardShortcuts = [&] { KeyboardShortcutsWindow::showWindow(store, [&] { ++dockShown; }); };
    buildMainMenu(&bar, store, actions);
    QMenu* help = nullptr;
    for (auto* top : bar.actions())
        if (top->text().remove('&') == QStringLiteral("Help"))
            help = top->menu();
    ASSERT_TRUE(help);
    QStringList titles;
    for (auto* action : help->actions())
        if (!action->isSeparator())
            titles << action->text();
    ASSERT_GE(titles.size(), 3);
    EXPECT_EQ(titles.mid(1, 2), (QStringList { "Troubleshooting", "Keyboard Shortcuts" }));

    QAction* item = nullptr;
    for (auto* action : help->actions())
        if (action->text() == QStringLiteral("Keyboard Shortcuts"))
            item = action;
    item->trigger();
    auto* first = KeyboardShortcutsWindow::existing();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    first->close();
    EXPECT_FALSE(first->isVisible());
    EXPECT_FALSE(store.stringValue(KeyboardShortcutsWindow::frameKey, "").empty());
    item->trigger();
    EXPECT_EQ(KeyboardShortcutsWindow::existing(), first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(dockShown, 2);
    delete first;
}
