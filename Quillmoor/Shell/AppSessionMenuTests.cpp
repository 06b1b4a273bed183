/*
 * Drives the assembled application through its menus, toolbar and keys, and checks that each
 * command acts on the window in front. Every test claims a private home, builds the delegate and
 * then the session on it, and waits for the library to be ready before it looks anything up. The
 * helpers find menus, entries and buttons by their visible names and refresh a menu before reading
 * it, because enabled states and check marks are brought up to date as it opens. Activating a
 * window takes time, so the tests wait for it, and where a command depends on it also for the
 * model to name that window's VM.
 */
#include "Platform/Core/Preferences.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Library/LibraryWindow.h"
#include "Quillmoor/Library/QuickPreview.h"
#include "Quillmoor/Library/ShelfView.h"
#include "Quillmoor/Shell/AppDelegate.h"
#include "Quillmoor/Shell/AppSession.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "Quillmoor/Shell/KeyboardShortcutsWindow.h"
#include "Quillmoor/VMSettings/VMSettingsWindow.h"
#include "Quillmoor/VMWindow/QtVMWindowManager.h"
#include "Quillmoor/VMWindow/RFBDisplayView.h"
#include "Quillmoor/VMWindow/VMWindowController.h"
#include "QuillmoorKit/Configuration/KeyboardShortcutCatalog.h"
#include "QuillmoorKit/Shelf/LibrarySidebar.h"
#include "QuillmoorKit/Shell/ShellPreferences.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>
#include <gtest/gtest.h>

namespace quillmoor {
namespace {

    using namespace std::chrono_literals;

    // Compares titles without the mnemonic mark, so "&File" is found as "File". Gives null when
    // the bar has no such menu.
    QMenu* topMenu(QMenuBar* bar, const QString& title)
    {
        for (auto* action : bar->actions())
            if (action->menu() && action->text().remove('&') == title)
                return action->menu();
        return nullptr;
    }

    // The entry of a menu of the bar, looked for in its submenus too; the menu is refreshed first
    // as opening it would.
    QAction* entry(QMenuBar* bar, const QString& menu, const QString& title)
    {
        auto* top = topMenu(bar, menu);
        if (!top)
            return nullptr;
        // Nothing is shown on screen: emitting the signal is enough to run the menu's refresh.
        // Only the top menu gets it, not the submenus walked below.
        Q_EMIT top->aboutToShow();
        // A stack of menus still to search. The last submenu pushed is searched first, so titles
        // should be unique within one top menu for the result to be clear.
        std::vector<QMenu*> menus { top };
        while (!menus.empty()) {
            auto* current = menus.back();
            menus.pop_back();
            for (auto* action : current->actions()) {
                // The title has to match exactly, a trailing "…" included, and an ampersand isn't
                // stripped here as it is in topMenu. A hidden action with the right title is
                // passed over and the search goes on.
                if (action->text() == title && action->isVisible())
                    return action;
                if (action->menu())
                    menus.push_back(action->menu());
            }
        }
        return nullptr;
    }

    // Finds the toolbar's button for a layout by its accessible name, which is the layout's own
    // title. Requiring a checkable button keeps out any other that happens to share the name.
    QToolButton* layoutButton(LibraryWindow* library, qm::ShelfLayout layout)
    {
        auto name = QString::fromUtf8(qm::title(layout).data());
        for (auto* button : library->findChildren<QToolButton*>())
            if (button->accessibleName() == name && button->isCheckable())
                return button;
        return nullptr;
    }

    // The window system grants activation later, not within the call, so this runs events until
    // the window is active. It gives false after 5 seconds, which callers assert on, since keys
    // and menu commands would otherwise reach another window.
    bool activate(QWidget* window)
    {
        window->raise();
        window->activateWindow();
        return tarnwell::runEventsUntil([window] { return window->isActiveWindow(); }, 5s);
    }

    // A row of the Keyboard Shortcuts window names a menu item when one title is the other, or
    // ends with it ("Enter Full Screen", "as Grid"), and "Start or Stop Recording" names both.
    bool namesItem(const std::string& row, QString item)
    {
        // Menu texts carry a mnemonic mark and often a trailing "…" that the shortcuts window's
        // rows leave out.
        item.remove('&');
        if (item.endsWith(QStringLiteral("…")))
            item.chop(1);
        QStringList words = QString::fromStdString(row).split(' ');
        QStringList names { words.join(' ') };
        // Splits a row on "or" into two full names that share the words around it. "Start or Stop
        // Recording" has "or" at 1, so before is empty and after is "Recording", giving "Start
        // Recording" and "Stop Recording". Without a word on both sides of "or" the row stays
        // whole.
        if (auto at = words.indexOf(QStringLiteral("or")); at > 0 && at + 1 < words.size()) {
            auto before = words.mid(0, at - 1), after = words.mid(at + 2);
            names = { (before + QStringList { words[at - 1] } + after).join(' '),
                (before + QStringList { words[at + 1] } + after).join(' ') };
        }
        // The leading space makes the match end on whole words: "Full Screen" matches "Enter Full
        // Screen", but "Screen" wouldn't match "Fullscreen".
        for (auto& name : names)
            if (item == name || item.endsWith(' ' + name) || name.endsWith(' ' + item))
                return true;
        return false;
    }

    // The application as main() builds it: every chord the Keyboard Shortcuts window lists is the
    // one its menu item carries, and no menu item carries a listed chord under another title.
    TEST(AppSessionMenus, TheKeyboardShortcutsWindowListsTheMenusChords)
    {
        // Declared first so that it is destroyed last: the session and the delegate are gone
        // before their home is removed from the disk. The session comes after the delegate it
        // refers to for the same reason.
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        AppDelegate delegate;
        AppSession session(delegate, true);
        session.showLibrary();
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return session.model().ready.isDone(); }, 30s));
        auto* library = delegate.libraryWindow();
        ASSERT_NE(library, nullptr);
        auto* bar = library->menuBar();

        std::vector<QAction*> items;
        std::vector<QMenu*> menus;
        for (auto* top : bar->actions())
            if (top->menu()) {
                // Refreshes each top menu before collecting, so that visibility and chords are
                // those a person opening it would see.
                Q_EMIT top->menu()->aboutToShow();
                menus.push_back(top->menu());
            }
        while (!menus.empty()) {
            auto* menu = menus.back();
            menus.pop_back();
            for (auto* action : menu->actions()) {
                // An action that opens a submenu is walked into and not collected itself. Of the
                // rest, only visible ones with a chord count.
                if (action->menu())
                    menus.push_back(action->menu());
                else if (!action->shortcut().isEmpty() && action->isVisible())
                    items.push_back(action);
            }
        }
        // Guards the second check below, which would pass with nothing to compare if the walk had
        // collected no items.
        ASSERT_GT(items.size(), 20u);

        auto* help = entry(bar, "Help", "Keyboard Shortcuts");
        ASSERT_NE(help, nullptr);
        help->trigger();
        auto* window = KeyboardShortcutsWindow::existing();
        ASSERT_NE(window, nullptr);
        // What the window shows, the last of "Space or Ctrl+Y".
        auto shown = [&](const std::string& title) {
            // Each chord's label has its row's title as object name. A missing label gives an
            // empty string, which the assertion in the loop reports with the title.
            auto* label = window->findChild<QLabel*>(QString::fromStdString(title));
            return label ? label->text().split(QStringLiteral(" or ")).last() : QString();
        };

        using namespace qm::KeyboardShortcutCatalog;
        // Console chords are left out of the comparison with the menus. The switcher is added by
        // hand, and only its title matters here, since the keys are read from the window's label.
        std::vector<Shortcut> rows;
        for (auto& group : groups())
            if (group.title != "Console")
                rows.insert(rows.end(), group.shortcuts.begin(), group.shortcuts.end());
        rows.push_back({ "VM Switcher", "", std::nullopt });
        for (auto& row : rows) {
            auto keys = shown(row.title);
            ASSERT_FALSE(keys.isEmpty()) << row.title;
            EXPECT_FALSE(keys.contains(QStringLiteral("Super")) && row.title != "VM Switcher")
                << row.title << ": the desktop keeps Super chords for itself";
            QStringList carried;
            bool found = false;
            // From row to menu: a row may name several items, as "Start or Stop Recording" does,
            // and one of them carrying the listed keys is enough. The others are gathered for the
            // failure message.
            for (auto* item : items)
                if (namesItem(row.title, item->text())) {
                    auto text = item->shortcut().toString(QKeySequence::NativeText);
                    carried << item->text() + " " + text;
                    found = found || text == keys;
                }
            EXPECT_TRUE(found) << row.title << " is listed as " << keys.toStdString() << "; the menus have "
                               << carried.join(", ").toStdString();
            // From chord back to menu: an item with these keys has to be one the row names, which
            // catches two commands sharing one chord.
            for (auto* item : items) {
                if (item->shortcut().toString(QKeySequence::NativeText) == keys) {
                    EXPECT_TRUE(namesItem(row.title, item->text()))
                        << item->text().toStdString() << " also takes " << keys.toStdString();
                }
            }
        }
        // Taken down while the session and the delegate still exist, and so that existing() has no
        // window of this test left to find.
        delete window;
    }

    // The application as main() builds it, by keys alone: Tab goes as the library window reads,
    // from the toolbar's search to the sidebar, the shelf and the selected VM's inspector, and
    // Shift+Tab goes back the same way.
    TEST(AppSessionMenus, TabGoesFromTheSearchToTheSidebarAndTheShelf)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        SessionTesting::createFirmwareVM(SessionTesting::libraryFolder());
        AppDelegate delegate;
        AppSession session(delegate, true);
        auto& model = session.model();
        session.showLibrary();
        ASSERT_TRUE(
            tarnwell::runEventsUntil([&] { return model.ready.isDone() && model.itemList().size() == 1; }, 30s));
        model.setSelection(model.itemList().front()->id());
        auto* library = delegate.libraryWindow();
        ASSERT_TRUE(activate(library));
        // The condition is never true, so this simply runs events for 200 ms and lets the
        // activated window settle its focus.
        tarnwell::runEventsUntil([] { return false; }, 200ms);
        // Presses Tab or Shift+Tab once and names the area the focus lands in. The key goes to the
        // focused widget, as a real one would, or to the window when nothing has the focus yet.
        auto press = [&](bool back) {
            auto* target = QApplication::focusWidget() ? QApplication::focusWidget() : library;
            // Qt reports Shift+Tab as a key of its own, Backtab, with Shift still held, so both
            // are sent.
            QTest::keyClick(target, back ? Qt::Key_Backtab : Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
            QCoreApplication::processEvents();
            auto* focused = QApplication::focusWidget();
            // isAncestorOf is false for the widget itself, so a part that takes the focus directly
            // has to be compared as well.
            auto within
                = [focused](QWidget* part) { return focused && (focused == part || part->isAncestorOf(focused)); };
            if (within(library->findChild<QLineEdit*>(QStringLiteral("search"))))
                return QStringLiteral("search");
            if (within(library->findChild<QWidget*>(QStringLiteral("sidebar"))))
                return QStringLiteral("sidebar");
            if (within(library->shelf()))
                return QStringLiteral("shelf");
            if (within(library->inspector()))
                return QStringLiteral("inspector");
            // Whatever lies outside the four areas counts as toolbar, having no focus at all
            // included.
            return QStringLiteral("toolbar");
        };
        QStringList lap;
        // Where the focus starts isn't fixed, so Tab is pressed until it reaches the search. The
        // limit of 40 ends the loop if it never does.
        for (int i = 0; i < 40 && (lap.isEmpty() || lap.back() != QStringLiteral("search")); ++i)
            lap << press(false);
        ASSERT_EQ(lap.back(), QStringLiteral("search")) << lap.join(", ").toStdString();
        // A braced list is evaluated from left to right, so these are three presses in order. Each
        // has to land in the next area, which makes the search, the sidebar and the shelf one stop
        // each.
        QStringList forth { press(false), press(false), press(false) };
        EXPECT_EQ(forth, (QStringList { "sidebar", "shelf", "inspector" }));
        // The presses happen in the condition. This goes on past the inspector, however many stops
        // it has, so that the way back starts beyond it.
        for (int i = 0; i < 40 && press(false) != QStringLiteral("toolbar"); ++i) { }
        QStringList back;
        // Goes back until the sidebar is reached. One press more then has to land in the search,
        // the reverse of the first step forth.
        for (int i = 0; i < 40 && (back.isEmpty() || back.back() != QStringLiteral("sidebar")); ++i)
            back << press(true);
        EXPECT_EQ(back.back(), QStringLiteral("sidebar")) << back.join(", ").toStdString();
        EXPECT_EQ(press(true), QStringLiteral("search"));
    }

    // The application as main() builds it: the library window's and a VM window's menus, each acting
    // on the window in front, and the shelf layout kept in step between the menus and the toolbar.
    TEST(AppSessionMenus, EveryWindowCarriesTheMenuAndActsOnTheWindowInFront)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        auto& preferences = qm::Preferences::standard();
        // Set before the session exists, so the library opens as a grid and choosing the list
        // below is a real change.
        preferences.setValue(qm::AppPreferences::layoutKey, "grid");
        SessionTesting::createFirmwareVM(SessionTesting::libraryFolder());

        AppDelegate delegate;
        AppSession session(delegate, true);
        auto& model = session.model();
        auto& hooks = session.machineMenuHooks;
        // The session has to have filled in every one of these hooks by the time it is built,
        // before any window shows.
        for (bool set : { bool(hooks.showSettings), bool(hooks.showConsole), bool(hooks.quickLook), bool(hooks.rename),
                 bool(hooks.requestDelete), bool(hooks.hasShelfActions), bool(hooks.canSendKeys), bool(hooks.sendCombo),
                 bool(hooks.editCustomKeys) })
            EXPECT_TRUE(set);
        session.showLibrary();
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] { return model.ready.isDone() && model.itemList().size() == 1; }, std::chrono::seconds(30)));
        auto item = model.itemList().front();
        model.setSelection(item->id());
        auto* library = delegate.libraryWindow();
        ASSERT_TRUE(activate(library));
        auto* libraryBar = library->menuBar();

        // The library in front publishes its preview and rename.
        auto* quickLook = entry(libraryBar, "Machine", "Quick Preview");
        ASSERT_NE(quickLook, nullptr);
        EXPECT_TRUE(quickLook->isEnabled());
        quickLook->trigger();
        auto* preview = library->findChild<QuickPreview*>();
        ASSERT_NE(preview, nullptr);
        EXPECT_TRUE(preview->isVisible());
        preview->close();
        // The preview may have taken the front, and Rename is offered for the window that has it.
        ASSERT_TRUE(activate(library));
        auto* rename = entry(libraryBar, "Machine", "Rename…");
        ASSERT_NE(rename, nullptr);
        ASSERT_TRUE(rename->isEnabled());
        // Queued before the trigger because a modal dialog runs its own event loop: trigger() may
        // not return until the dialog is answered, and the timer fires inside that loop. It finds
        // the dialog by its title, types the name and accepts.
        QTimer::singleShot(0, [] {
            for (auto* widget : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QDialog*>(widget);
                    dialog && dialog->isVisible() && dialog->windowTitle() == QStringLiteral("Rename VM")) {
                    dialog->findChild<QLineEdit*>()->setText(QStringLiteral("Renamed"));
                    dialog->accept();
                }
        });
        rename->trigger();
        // The new name arrives some time after the dialog closes, so it is waited for.
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return item->name() == "Renamed"; }, 10s)) << item->name();

        // The View menu's choice shows at once, and the toolbar's switch moves the check marks.
        entry(libraryBar, "View", "as List")->trigger();
        // Read with no events run since the trigger, so the shelf, the toolbar's button and the
        // stored preference all have to change within it.
        EXPECT_EQ(library->shelf()->shelfLayout(), qm::ShelfLayout::list);
        EXPECT_TRUE(layoutButton(library, qm::ShelfLayout::list)->isChecked());
        EXPECT_EQ(qm::AppPreferences::layout(preferences), qm::ShelfLayout::list);

        model.windows().show(item);
        auto* windows = dynamic_cast<QtVMWindowManager*>(&model.windows());
        ASSERT_NE(windows, nullptr);
        auto* window = windows->window(item->id());
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(activate(window));
        // An active window isn't enough: the menus follow the model's idea of the window in front,
        // which may catch up a moment later.
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return model.keyWindowVM() == item->id(); }, 5s));
        auto* bar = window->menuBar();
        ASSERT_NE(topMenu(bar, "Machine"), nullptr);
        // The layout was changed from the library's menu, and this other window's menu has to show
        // the same choice.
        EXPECT_TRUE(entry(bar, "View", "as List")->isChecked());
        entry(bar, "View", "as Grid")->trigger();
        EXPECT_EQ(library->shelf()->shelfLayout(), qm::ShelfLayout::grid);
        EXPECT_TRUE(layoutButton(library, qm::ShelfLayout::grid)->isChecked());
        EXPECT_TRUE(entry(libraryBar, "View", "as Grid")->isChecked());
        // The third way to change the layout. entry() refreshes both menus before their marks are
        // read.
        layoutButton(library, qm::ShelfLayout::list)->click();
        EXPECT_TRUE(entry(bar, "View", "as List")->isChecked());
        EXPECT_TRUE(entry(libraryBar, "View", "as List")->isChecked());

        // From the VM's window: no preview, a rename over that window, and the commands reach its VM.
        ASSERT_TRUE(activate(window));
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return model.keyWindowVM() == item->id(); }, 5s));
        // The preview belongs to the library's shelf, which isn't in front now, even though its VM
        // is still selected.
        EXPECT_FALSE(entry(bar, "Machine", "Quick Preview")->isEnabled());
        auto* renameHere = entry(bar, "Machine", "Rename…");
        ASSERT_TRUE(renameHere);
        EXPECT_TRUE(renameHere->isEnabled());
        EXPECT_EQ(renameHere->shortcut(), QKeySequence(Qt::Key_F2));
        QWidget* renameParent = nullptr;
        QString prompt;
        // Captures by reference: renameParent and prompt are filled while the dialog is up and
        // read after the trigger. The parent shows which window the dialog was opened over.
        QTimer::singleShot(0, [&] {
            for (auto* widget : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QDialog*>(widget);
                    dialog && dialog->isVisible() && dialog->windowTitle() == QStringLiteral("Rename VM")) {
                    renameParent = dialog->parentWidget();
                    // Saves a picture of the dialog only when the variable names a file. No check
                    // depends on it.
                    if (auto* out = std::getenv("QUILLMOOR_RENAME_PNG"))
                        dialog->grab().save(QString::fromUtf8(out));
                    // Joins the text of all labels, so the comparison below also fails if the
                    // dialog gains a second label with words in it.
                    for (auto* label : dialog->findChildren<QLabel*>())
                        prompt += label->text();
                    dialog->findChild<QLineEdit*>()->setText(QStringLiteral("Renamed Again"));
                    dialog->accept();
                }
        });
        renameHere->trigger();
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return item->name() == "Renamed Again"; }, 10s)) << item->name();
        EXPECT_EQ(renameParent, window);
        // The old name is the one given by the first rename, so the prompt was built from the
        // current name.
        EXPECT_EQ(prompt, QStringLiteral("Enter a new name for \u201CRenamed\u201D."));
        ASSERT_TRUE(activate(window));
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return model.keyWindowVM() == item->id(); }, 5s));
        // The submenu is found by object name, and its menuAction() is the entry that shows in the
        // Machine menu and is greyed out there.
        EXPECT_FALSE(topMenu(bar, "Machine")->findChild<QMenu*>(QStringLiteral("sendKeys"))->menuAction()->isEnabled())
            << "a stopped VM takes no keys";
        EXPECT_FALSE(entry(bar, "File", "Take Screenshot")->isEnabled()) << "a stopped VM has no screen";
        if (auto* out = std::getenv("QUILLMOOR_MENU_PNG")) {
            auto* machine = topMenu(bar, "Machine");
            machine->popup(window->mapToGlobal(QPoint(0, 0)));
            // A popup is painted only once events run, so it gets 300 ms before it is grabbed.
            tarnwell::runEventsUntil([] { return false; }, 300ms);
            machine->grab().save(QString::fromUtf8(out));
            machine->hide();
        }
        // With nothing selected in the library, the network commands can reach the VM only through
        // the window in front.
        model.setSelection(std::nullopt);
        auto* network = entry(bar, "Machine", "Disconnect Network");
        ASSERT_NE(network, nullptr);
        ASSERT_TRUE(network->isEnabled());
        network->trigger();
        // The saved setting reaches the item, and then its menu, through the model's queue. The
        // save waits on the disk, which a loaded machine's other tests may keep busy for seconds.
        QAction* plug = nullptr;
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] {
                // Looked up again on each pass, because the entry changes its title with the
                // setting and each lookup refreshes the menu. The wait ends when the saved
                // configuration and the menu agree.
                plug = entry(bar, "Machine", "Connect Network");
                return item->config() && item->config()->networkDisconnected() && plug && plug->isEnabled();
            },
            30s))
            << item->saveError().value_or("");
        plug->trigger();
        EXPECT_TRUE(
            tarnwell::runEventsUntil([&] { return item->config() && !item->config()->networkDisconnected(); }, 5s));

        // The VM's settings window, opened from that menu, carries the menu too.
        entry(bar, "Machine", "VM Settings…")->trigger();
        // Looked up by the VM's id straight after the trigger, so the settings window has to exist
        // by the time the command returns.
        auto* settings = VMSettingsWindowManager::shared().controller(item->id());
        ASSERT_NE(settings, nullptr);
        ASSERT_TRUE(activate(settings));
        auto* settingsBar = settings->findChild<QMenuBar*>();
        ASSERT_NE(settingsBar, nullptr);
        // The model keeps the VM of a settings window in front apart from that of a VM window, and
        // this menu acts on the former.
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return model.keySettingsVM() == item->id(); }, 5s));
        EXPECT_TRUE(entry(settingsBar, "Machine", "Open Window")->isEnabled());
        entry(settingsBar, "Machine", "Open Window")->trigger();
        // Open Window brings the VM's existing window back to the front, which the model shows by
        // naming its VM as the key window's again.
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return model.keyWindowVM() == item->id(); }, 5s));
        VMSettingsWindowManager::shared().closeWithoutAsking(item->id());
        window->close();
    }

    // Lists a menu's entries in order, refreshed first, with "-" for each separator, so that a
    // whole menu can be compared as one list. Hidden actions are listed too.
    QStringList titles(QMenu* menu)
    {
        Q_EMIT menu->aboutToShow();
        QStringList list;
        for (auto* action : menu->actions())
            list << (action->isSeparator() ? QStringLiteral("-") : action->text());
        return list;
    }

    // The application as main() builds it: each window's Window menu minimises and closes it, lists
    // the open windows with its own ticked and leads back to the library; Ctrl+W closes the window
    // in front, and Escape or Ctrl+W the Troubleshooting window.
    TEST(AppSessionMenus, TheWindowMenuAndTheKeysThatCloseWindows)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        SessionTesting::createFirmwareVM(SessionTesting::libraryFolder());
        AppDelegate delegate;
        AppSession session(delegate, true);
        // Asserted before front() is used below, which needs the library to hold its one VM.
        ASSERT_TRUE(SessionTesting::showsLibraryOf(session, 1));
        auto& model = session.model();
        auto item = model.itemList().front();
        auto* library = delegate.libraryWindow();
        model.windows().show(item);
        auto* window = dynamic_cast<QtVMWindowManager*>(&model.windows())->window(item->id());
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(activate(window));
        auto* menu = topMenu(window->menuBar(), "Window");
        ASSERT_NE(menu, nullptr);
        auto shown = titles(menu);
        // The library window is its Library item, not listed a second time under its title.
        EXPECT_EQ(shown,
            (QStringList { "Minimize", "Close Window", "-", "VM Switcher", "-", "Library", window->windowTitle() }));
        // Ticks mark the window the menu belongs to: in the VM window's own menu its title is
        // ticked and Library is not.
        for (auto* action : menu->actions()) {
            if (action->text() == window->windowTitle()) {
                EXPECT_TRUE(action->isChecked());
            }
            if (action->text() == QStringLiteral("Library")) {
                EXPECT_FALSE(action->isChecked());
            }
        }
        auto* libraryMenu = topMenu(library->menuBar(), "Window");
        ASSERT_NE(libraryMenu, nullptr);
        Q_EMIT libraryMenu->aboutToShow();
        EXPECT_TRUE(entry(library->menuBar(), "Window", "Library")->isChecked());
        // The same rule seen from the library: its own menu ticks Library and doesn't repeat the
        // window under its title.
        EXPECT_EQ(titles(libraryMenu).count(library->windowTitle()), 0)
            << titles(libraryMenu).join(" | ").toStdString();
        EXPECT_EQ(entry(window->menuBar(), "Window", "Close Window")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_W));
        EXPECT_EQ(entry(window->menuBar(), "View", "Enter Full Screen")->shortcut(), QKeySequence(Qt::Key_F11));
        // The menus write the Windows logo key as Linux desktops name it.
        // The switcher's chord is the one menu item with it: the menus' own leave Super to the desktop.
        auto switcherKeys
            = entry(window->menuBar(), "Window", "VM Switcher")->shortcut().toString(QKeySequence::NativeText);
        // Qt's own text for this key on Linux is "Meta", so finding "Super" and no "Meta" shows
        // that the menu's wording was put in its place.
        EXPECT_TRUE(switcherKeys.contains(QStringLiteral("Super"))) << switcherKeys.toStdString();
        EXPECT_FALSE(switcherKeys.contains(QStringLiteral("Meta"))) << switcherKeys.toStdString();

        if (auto* out = std::getenv("QUILLMOOR_WINDOW_MENU_PNG")) {
            menu->popup(window->mapToGlobal(QPoint(0, 0)));
            tarnwell::runEventsUntil([] { return false; }, 300ms);
            menu->grab().save(QString::fromUtf8(out));
            menu->hide();
        }
        // Chosen from the VM window's menu, this has to raise the library window that is already
        // open.
        entry(window->menuBar(), "Window", "Library")->trigger();
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return library->isActiveWindow(); }, 5s));

        // Ctrl+W closes the VM's window when it is in front.
        ASSERT_TRUE(activate(window));
        // Sent to the window itself, where the menu's Ctrl+W applies whichever child has the
        // focus.
        QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return !window->isVisible(); }, 5s));
        // The chord belongs to the window in front alone, so the library behind it stays open.
        EXPECT_TRUE(library->isVisible());

        // Calls the menu's action directly. The window is then found by its title among the
        // visible top-level widgets, and a missing one stops the test at the assertion.
        delegate.menuActions.showTroubleshooting();
        QWidget* troubleshooting = nullptr;
        for (auto* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && widget->windowTitle() == QStringLiteral("Troubleshooting"))
                troubleshooting = widget;
        ASSERT_NE(troubleshooting, nullptr);
        ASSERT_TRUE(activate(troubleshooting));
        // This window has to close on Escape, a key the VM window's menu checks above don't use
        // for closing.
        QTest::keyClick(troubleshooting, Qt::Key_Escape);
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return !troubleshooting->isVisible(); }, 5s));
    }
}
}
