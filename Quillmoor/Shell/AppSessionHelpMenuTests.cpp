/*
 * Runs the application's Help menus end to end: the main window's, the status menu's, and the
 * welcome sheet, About panel and alerts that their items bring up. Each test moves to a private
 * home first, then builds the delegate, then the session on it, shows the library and pumps events
 * until the model is ready. After that it finds widgets by type and menu items by title, triggers
 * them or sends keys, and polls for the result with a time limit. Preferences, environment
 * variables, the clipboard and the desktop's link handlers belong to the whole process, so the
 * order of the set-up steps matters.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Core/Preferences.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Library/LibraryWindow.h"
#include "Quillmoor/NewVM/NewVMSheet.h"
#include "Quillmoor/NewVM/WelcomeSheet.h"
#include "Quillmoor/Shell/AboutWindow.h"
#include "Quillmoor/Shell/AppDelegate.h"
#include "Quillmoor/Shell/AppSession.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "Quillmoor/Shell/StatusMenuController.h"
#include "Quillmoor/Shell/TroubleshootingWindow.h"
#include "QuillmoorKit/Shell/TroubleshootingGuide.h"
#include "TarnwellUI/Testing/QtTestApplication.h"
#include "TarnwellUI/Widgets/TarnwellHelpLinks.h"
#include "TarnwellUI/Widgets/TarnwellOnboardingWindow.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

namespace quillmoor {

// Takes the pages the desktop is asked to open, so that no browser starts.
class SessionOpenedPages : public QObject {
    Q_OBJECT
public:
    // Qt keeps one handler per scheme for the whole process and calls the slot by its name, so
    // take has to stay a slot with that spelling. Only https is caught; a link with another scheme
    // still goes to the desktop.
    SessionOpenedPages() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "take"); }
    // The registration points at this object, so it must be withdrawn before the object dies. It
    // is withdrawn by scheme, not by object, which means two of these should not be alive at once.
    ~SessionOpenedPages() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    QList<QUrl> pages;

public Q_SLOTS:
    // Keeps the order of opening and any repeats, so comparing the whole list also catches a page
    // that was opened twice.
    void take(const QUrl& url) { pages << url; }
};

namespace {

    // Turns a menu into a flat list in which a divider reads "-", so one comparison covers
    // wording, order and dividers together. Texts are kept as they are, with any mnemonic
    // ampersand left in.
    QStringList titles(const QList<QAction*>& actions)
    {
        QStringList titles;
        for (auto* action : actions)
            titles << (action->isSeparator() ? QStringLiteral("-") : action->text());
        return titles;
    }

    // Used in two ways: as the exact content of the status menu's Help submenu, and as the titles
    // that the main Help menu must not contain. The second use has to pass over "-", because the
    // main menu has dividers of its own.
    const QStringList helpLinks { "Quillmoor Documentation", "Quillmoor Guides", "Contact Support", "-",
        "Tarnwell Website", "Terms of Use", "Privacy Policy" };

    // The application as main() builds it: the status menu lists the maker's help links for the
    // identity that start-up configured, under the site root the settings name; the main Help menu
    // keeps its own items without them.
    TEST(AppSessionHelpMenus, StatusMenuListsTheHelpLinksAndOpensThem)
    {
        // Declared first so that it is destroyed last, after the session and the delegate that use
        // files under it. The home has to be switched before anything touches the preferences, and
        // the test is skipped when that fails.
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        qm::Preferences::standard().setValue(tarnwell::TarnwellLinks::siteRootSetting, "https://maker.example/");
        // A wrong identity is put in place on purpose. The check for "quillmoor" below can then
        // pass only if building the delegate and the session replaces it.
        tarnwell::TarnwellApp::configure(QStringLiteral("stale"), QStringLiteral("Stale"));

        AppDelegate delegate;
        AppSession session(delegate, true);
        EXPECT_EQ(tarnwell::TarnwellApp::appID, QStringLiteral("quillmoor"));
        session.showLibrary();
        // The model becomes ready through the event loop, so the test has to pump events here and
        // not just sleep. The 30 seconds are a limit and not a delay, since the wait ends as soon
        // as the condition holds.
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return session.model().ready.isDone(); }, std::chrono::seconds(30)));
        auto* library = delegate.libraryWindow();
        ASSERT_NE(library, nullptr);

        // Top-level menu titles can carry a mnemonic, so "&Help" has to match "Help". The
        // ampersand is removed from a copy of the text, and the menu itself keeps it.
        QMenu* help = nullptr;
        for (auto* action : library->menuBar()->actions())
            if (action->menu() && action->text().remove('&') == QStringLiteral("Help"))
                help = action->menu();
        ASSERT_NE(help, nullptr);
        auto mainTitles = titles(help->actions());
        // Anchors the comparison below. In the expected list this item has index 5, so the slice
        // takes 5 + 3 = 8 entries, up to and including About. An extra item ahead of it would move
        // the index and lengthen the slice, which fails the comparison; entries after About are
        // not compared there.
        auto report = mainTitles.indexOf(QStringLiteral("Report a Problem…"));
        ASSERT_GE(report, 0) << mainTitles.join(", ").toStdString();
        // The guide once, the application's own items, and About after a divider; the maker's
        // links stay in the status menu.
        EXPECT_EQ(mainTitles.mid(0, report + 3),
            (QStringList { "Quillmoor Guide", "Troubleshooting", "Keyboard Shortcuts", "Welcome to Quillmoor", "-",
                "Report a Problem…", "-", "About Quillmoor" }))
            << mainTitles.join(", ").toStdString();
        for (const auto& link : helpLinks)
            EXPECT_TRUE(link == QStringLiteral("-") || !mainTitles.contains(link)) << link.toStdString();

        auto& status = session.statusMenu();
        // The menu is never opened on screen here, so it is rebuilt by hand before its actions are
        // read.
        status.rebuildMenu();
        auto statusTitles = titles(status.menu()->actions());
        auto helpIndex = statusTitles.indexOf(QStringLiteral("Help"));
        // At least 1 and not 0, because the entry before Help is read by index next. The entries
        // after it are read with value(), which gives an empty string past the end, so a short
        // menu fails the comparison and does not stop the program.
        ASSERT_GE(helpIndex, 1) << statusTitles.join(", ").toStdString();
        EXPECT_EQ(statusTitles[helpIndex - 1], QStringLiteral("Settings…"));
        EXPECT_EQ(statusTitles.value(helpIndex + 1), QStringLiteral("-"));
        EXPECT_EQ(statusTitles.value(helpIndex + 2), QStringLiteral("Quit Quillmoor"));
        auto* statusHelp = status.menu()->actions()[helpIndex]->menu();
        ASSERT_NE(statusHelp, nullptr);
        EXPECT_EQ(titles(statusHelp->actions()), helpLinks);

        SessionOpenedPages opened;
        // Contact Support is triggered before Quillmoor Guides, the reverse of their order in the
        // menu. The recorded pages follow the order of triggering, so the two loops can't be
        // merged without changing the expected list.
        for (auto* action : statusHelp->actions())
            if (action->text() == QStringLiteral("Contact Support"))
                action->trigger();
        for (auto* action : statusHelp->actions())
            if (action->text() == QStringLiteral("Quillmoor Guides"))
                action->trigger();
        // Both addresses start from the site root set above, and the guides page carries the
        // application's identity as its fragment: #quillmoor, not #stale.
        EXPECT_EQ(opened.pages,
            (QList<QUrl> { QUrl("https://maker.example/support"), QUrl("https://maker.example/guides#quillmoor") }));
    }

    // Finds an item of the window's Help menu by its exact title, ellipsis included, and returns
    // the first match or null. The window must already have its menu bar.
    QAction* helpItem(QWidget* window, const QString& title)
    {
        for (auto* action : window->findChild<QMenuBar*>()->actions())
            if (action->menu() && action->text().remove('&') == QStringLiteral("Help"))
                for (auto* item : action->menu()->actions())
                    if (item->text() == title)
                        return item;
        return nullptr;
    }

    // The welcome sheet and About stand over the middle of the library window, the sheet also when
    // it was asked for before the desktop had placed the window.
    TEST(AppSessionHelpMenus, WelcomeAndAboutStandOverTheLibraryWindow)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        AppDelegate delegate;
        AppSession session(delegate, true);
        // Asks for the sheet while no library window exists yet. The rounds of events that follow
        // let the request be acted on in that state, before showLibrary supplies a window to stand
        // over.
        qm::WelcomeController::shared().isPresented.set(true);
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        session.showLibrary();
        auto* library = delegate.libraryWindow();
        ASSERT_NE(library, nullptr);
        // Where the desktop puts it as it maps it.
        library->move(260, 140);
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return session.model().ready.isDone(); }, std::chrono::seconds(30)));
        WelcomeSheet* sheet = nullptr;
        // The sheet may not exist at the first poll, so each poll looks it up again. Being found
        // is not enough: its position is measured next, so it has to be visible as well.
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] {
                sheet = library->findChild<WelcomeSheet*>();
                return sheet && sheet->isVisible();
            },
            std::chrono::seconds(5)));
        // Taken once, after the library has been moved, and used again for the About panel, so the
        // library must stay where it is until the end of the test.
        auto centre = library->frameGeometry().center();
        // Manhattan length adds the two axes, which leaves room for rounding when sizes are odd. A
        // sheet off by (1, -1) gives 2 and passes; one off by (2, -1) gives 3 and fails.
        EXPECT_LE((sheet->frameGeometry().center() - centre).manhattanLength(), 2)
            << sheet->frameGeometry().center().x() << "," << sheet->frameGeometry().center().y();
        sheet->reject();

        auto* about = helpItem(library, QStringLiteral("About Quillmoor"));
        ASSERT_NE(about, nullptr);
        about->trigger();
        AboutWindow* panel = nullptr;
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] {
                // Looks through all top-level widgets, so it doesn't depend on the library being
                // the panel's parent. The visibility test keeps a panel that exists but is hidden
                // from being taken for the opened one.
                for (auto* widget : QApplication::topLevelWidgets())
                    if (auto* window = qobject_cast<AboutWindow*>(widget); window && window->isVisible())
                        panel = window;
                return panel != nullptr;
            },
            std::chrono::seconds(5)));
        EXPECT_LE((panel->frameGeometry().center() - centre).manhattanLength(), 2);
        panel->close();
    }

    // Shows Help > Welcome to Quillmoor and gives it the keyboard.
    WelcomeSheet* showWelcome(LibraryWindow* library)
    {
        // The result is null when the item is missing or when the sheet did not become the active
        // window in time, so callers have to check it before they send keys.
        auto* item = helpItem(library, QStringLiteral("Welcome to Quillmoor"));
        if (!item)
            return nullptr;
        item->trigger();
        WelcomeSheet* sheet = nullptr;
        // Activation is asked for again at each poll, because the window system may grant it late
        // or ignore a request made too early.
        tarnwell::runEventsUntil(
            [&] {
                sheet = library->findChild<WelcomeSheet*>();
                if (sheet && sheet->isVisible() && !sheet->isActiveWindow())
                    sheet->activateWindow();
                return sheet && sheet->isActiveWindow();
            },
            std::chrono::seconds(5));
        // The result of the wait is not used, so the state is tested again here. A sheet that was
        // found but never became active counts as a failure.
        return sheet && sheet->isActiveWindow() ? sheet : nullptr;
    }

    // By keys alone: Return presses the button with the focus, New VM… when the sheet opens, and
    // Ctrl+Q quits from the sheet as from the window under it.
    TEST(AppSessionHelpMenus, WelcomeSheetTakesReturnAndQuit)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        AppDelegate delegate;
        AppSession session(delegate, true);
        session.showLibrary();
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return session.model().ready.isDone(); }, std::chrono::seconds(30)));
        auto* library = delegate.libraryWindow();
        ASSERT_NE(library, nullptr);

        // A QPointer turns null when the sheet is destroyed. The waits below rely on that to tell
        // a sheet that is gone from one that is merely hidden.
        QPointer<WelcomeSheet> sheet = showWelcome(library);
        ASSERT_TRUE(sheet);
        // Taken from the application and not looked up in the sheet, so the test proves which
        // button really has the focus on opening. The cast gives null if the focus is elsewhere or
        // nowhere.
        auto* focused = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
        ASSERT_TRUE(focused);
        EXPECT_EQ(focused->text(), QStringLiteral("New VM…"));
        QTest::keyClick(focused, Qt::Key_Return);
        // Both halves are needed: the welcome sheet must be destroyed and the assistant must be on
        // screen.
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] {
                auto* assistant = library->findChild<NewVMSheet*>();
                return !sheet && assistant && assistant->isVisible();
            },
            std::chrono::seconds(5)))
            << "Return on New VM… opened no assistant";
        // findChild also returns hidden children, so the rejected assistant has to be destroyed
        // before the test goes on. One left behind would break the later check that Not Now opens
        // none.
        library->findChild<NewVMSheet*>()->reject();
        ASSERT_TRUE(
            tarnwell::runEventsUntil([&] { return !library->findChild<NewVMSheet*>(); }, std::chrono::seconds(5)));

        // With the focus moved to Not Now, Return closes the sheet and opens nothing.
        sheet = showWelcome(library);
        ASSERT_TRUE(sheet);
        QAbstractButton* later = nullptr;
        for (auto* button : sheet->findChildren<QAbstractButton*>())
            if (button->text() == QStringLiteral("Not Now"))
                later = button;
        ASSERT_TRUE(later);
        later->setFocus(Qt::TabFocusReason);
        QTest::keyClick(later, Qt::Key_Return);
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return !sheet; }, std::chrono::seconds(5)));
        // An assistant opened by a queued call would appear only after the sheet has gone. These
        // extra rounds give it the chance to do so before the test says there is none.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        EXPECT_EQ(library->findChild<NewVMSheet*>(), nullptr);

        sheet = showWelcome(library);
        ASSERT_TRUE(sheet);
        // Found by its role and not its title, so the wording of the item and the menu it sits in
        // don't matter.
        QAction* quit = nullptr;
        for (auto* top : library->menuBar()->actions())
            if (top->menu())
                for (auto* item : top->menu()->actions())
                    if (item->menuRole() == QAction::QuitRole)
                        quit = item;
        ASSERT_NE(quit, nullptr);
        int quits = 0;
        QObject::connect(quit, &QAction::triggered, [&] { ++quits; });
        // The key goes to the widget with the focus, which belongs to the sheet, while the
        // shortcut belongs to an action in the library's menu bar. The count has to be exactly 1,
        // so a shortcut that fired twice at once would fail too.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Q, Qt::ControlModifier);
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return quits == 1; }, std::chrono::seconds(5)))
            << "Ctrl+Q did nothing while the sheet was up";
    }

    // A desktop with no file manager and no browser: Show in Files and the guide say so and put
    // the package's path and the guide's address on the clipboard; once an application takes web
    // links, the guide opens in it.
    TEST(AppSessionHelpMenus, WithoutAFileManagerOrABrowserThePathAndTheAddressAreOffered)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        // Nothing installed beyond this home, which has nothing either.
        std::filesystem::create_directories(folder.path() / "system");
        ::setenv("XDG_DATA_DIRS", (folder.path() / "system").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (folder.path() / "system").c_str(), 1);
        // The package has to be on disk before the session starts, as the wait below expects the
        // library to list exactly one machine.
        auto bundle = SessionTesting::createFirmwareVM(SessionTesting::libraryFolder());
        AppDelegate delegate;
        AppSession session(delegate, true);
        SessionTesting::useGrabAppearance();
        auto& model = session.model();
        session.showLibrary();
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] { return model.ready.isDone() && model.itemList().size() == 1; }, std::chrono::seconds(30)));
        // The Machine menu is used with this machine selected, and its path is the one that the
        // first alert must offer.
        model.setSelection(model.itemList().front()->id());
        auto* library = delegate.libraryWindow();
        ASSERT_NE(library, nullptr);
        auto item = [&](const QString& menu, const QString& title) -> QAction* {
            for (auto* top : library->menuBar()->actions())
                if (top->menu() && top->text().remove('&') == menu) {
                    // The menus are never opened on screen, so the signal is sent by hand to let
                    // them update themselves as they would for a user. The actions are read only
                    // afterwards, and each use looks its item up again, since an update may
                    // replace them.
                    Q_EMIT top->menu()->aboutToShow();
                    for (auto* each : top->menu()->actions())
                        if (each->text() == title)
                            return each;
                }
            return nullptr;
        };
        // In place for all the cases below, the one without a browser included. An empty list
        // there means that no https page was handed to the desktop at all, not that opening it
        // failed.
        SessionOpenedPages opened;
        auto* clipboard = QGuiApplication::clipboard();

        {
            // Each case has its own AlertAnswers in its own block, so the titles seen in one can't
            // satisfy the wait of the next.
            SessionTesting::AlertAnswers answers(QStringLiteral("Copy Path"));
            answers.grabAs = QStringLiteral("NoFileManager");
            // Emptied first, so that the path found later can only have been put there after this
            // point.
            clipboard->clear();
            auto* reveal = item(QStringLiteral("Machine"), QStringLiteral("Show in Files"));
            ASSERT_NE(reveal, nullptr);
            reveal->trigger();
            ASSERT_TRUE(tarnwell::runEventsUntil([&] { return !answers.seen.isEmpty(); }, std::chrono::seconds(10)));
            EXPECT_EQ(answers.seen, QStringList { "No File Manager Is Set Up" });
            EXPECT_TRUE(answers.details.front().contains(QString::fromStdString(bundle.string())))
                << answers.details.front().toStdString();
            EXPECT_EQ(clipboard->text(), QString::fromStdString(bundle.string()));
        }
        // Serves as the expected value twice: as the text on the clipboard while there is no
        // browser, and as the page opened once there is one.
        auto guide = QString::fromStdString(qm::QuillmoorHelpLinks::guideURL(std::nullopt));
        {
            SessionTesting::AlertAnswers answers(QStringLiteral("Copy Address"));
            answers.grabAs = QStringLiteral("NoWebBrowser");
            clipboard->clear();
            auto* help = item(QStringLiteral("Help"), QStringLiteral("Quillmoor Guide"));
            ASSERT_NE(help, nullptr);
            help->trigger();
            ASSERT_TRUE(tarnwell::runEventsUntil([&] { return !answers.seen.isEmpty(); }, std::chrono::seconds(10)));
            EXPECT_EQ(answers.seen, QStringList { "No Web Browser Is Set Up" });
            EXPECT_EQ(clipboard->text(), guide);
            EXPECT_TRUE(opened.pages.isEmpty());
        }

        // The entry is added while the application is running, under the private home. The guide
        // then has to open without a restart, so an answer remembered from the first attempt would
        // fail here.
        auto applications = folder.path() / "home" / "data" / "applications";
        std::filesystem::create_directories(applications);
        qm::FileIO::writeAtomically(applications / "browser.desktop",
            "[Desktop Entry]\nType=Application\nName=Browser\nExec=browser %u\n"
            "MimeType=text/html;x-scheme-handler/http;x-scheme-handler/https;\n");
        // No alert is expected this time. If one did come up, its title would be in the seen list
        // and fail the check at the end.
        SessionTesting::AlertAnswers answers(QStringLiteral("Cancel"));
        item(QStringLiteral("Help"), QStringLiteral("Quillmoor Guide"))->trigger();
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return !opened.pages.isEmpty(); }, std::chrono::seconds(5)));
        EXPECT_EQ(opened.pages, QList<QUrl> { QUrl(guide) });
        EXPECT_TRUE(answers.seen.isEmpty());
        ::unsetenv("XDG_DATA_DIRS");
        ::unsetenv("XDG_CONFIG_DIRS");
    }

    // Help > Welcome to Quillmoor shows the welcome sheet over the library, with its link to the
    // guide's address.
    TEST(AppSessionHelpMenus, WelcomeSheetLinksToTheGuideAndClosesWithEscape)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        AppDelegate delegate;
        AppSession session(delegate, true);
        session.showLibrary();
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return session.model().ready.isDone(); }, std::chrono::seconds(30)));
        auto* library = delegate.libraryWindow();
        ASSERT_NE(library, nullptr);
        QAction* welcome = nullptr;
        for (auto* action : library->menuBar()->actions())
            if (action->menu() && action->text().remove('&') == QStringLiteral("Help"))
                for (auto* item : action->menu()->actions())
                    if (item->text() == QStringLiteral("Welcome to Quillmoor"))
                        welcome = item;
        ASSERT_NE(welcome, nullptr);
        welcome->trigger();
        WelcomeSheet* sheet = nullptr;
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] {
                sheet = library->findChild<WelcomeSheet*>();
                return sheet && sheet->isVisible();
            },
            std::chrono::seconds(5)));
        auto* link = sheet->findChild<HelpGuideLink*>();
        ASSERT_NE(link, nullptr);
        // One address is compared with both the link's target and its tooltip, so what the user
        // reads on hovering is where the link leads.
        auto guide = QString::fromStdString(qm::QuillmoorHelpLinks::guide());
        EXPECT_EQ(link->url(), guide);
        EXPECT_EQ(link->toolTip(), guide);
        EXPECT_TRUE(link->text().contains(QStringLiteral("Read the Quillmoor Guide")));
        EXPECT_TRUE(link->isVisible());

        // The sheet pages with the onboarding keys: it is one page, so the arrows go on to its
        // controls and Escape closes it like Not Now.
        auto* monitor = sheet->findChild<tarnwell::TarnwellOnboardingKeyMonitor*>();
        ASSERT_NE(monitor, nullptr);
        auto& coordinator = monitor->coordinator();
        // One page, standing at index 0, leaves the arrows nothing to turn to in either direction.
        EXPECT_EQ(coordinator.pager, tarnwell::TarnwellOnboardingPager(1, 0));
        EXPECT_TRUE(coordinator.isEnabled && coordinator.escapeDismisses && coordinator.isInstalled());
        // Escape may destroy the sheet or only hide it. The guarded pointer lets the last wait
        // accept both without touching a dead object.
        QPointer<WelcomeSheet> shown = sheet;
        sheet->activateWindow();
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] { return QApplication::activeWindow() == shown.data(); }, std::chrono::seconds(5)));
        // Sends the key straight to the focused widget of the sheet, or to the sheet itself when
        // nothing in it has the focus. sendEvent delivers before it returns, so the event can live
        // on the stack. The sheet must still exist when this is called.
        auto press = [&](Qt::Key key) {
            QWidget* focus = shown->focusWidget() ? shown->focusWidget() : shown.data();
            QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(focus, &event);
        };
        // Neither arrow may close the sheet, so it has to be still there and visible before Escape
        // is tried.
        press(Qt::Key_Left);
        press(Qt::Key_Right);
        EXPECT_TRUE(shown && shown->isVisible());
        press(Qt::Key_Escape);
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return !shown || !shown->isVisible(); }, std::chrono::seconds(5)));
    }
}

}

#include "AppSessionHelpMenuTests.moc"
