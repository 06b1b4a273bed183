#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "Quillmoor/Shell/StatusMenuController.h"
#include "Quillmoor/VMSettings/VMSettingsWindow.h"
#include "Quillmoor/VMWindow/VMWindowController.h"
#include "QuillmoorKit/AppControl/ControlDispatcher.h"
#include "QuillmoorKit/VMSettings/VMSettingsModel.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>

namespace quillmoor {
namespace {

    using namespace std::chrono_literals;

    // The main loop as main() runs it: 0 when the application quit, 99 when it still ran at `limit`.
    int runMainLoop(AppDelegate& delegate, std::chrono::milliseconds limit)
    {
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        guard.start(limit);
        return delegate.exec();
    }

    bool shows(QWidget* root, const QString& text)
    {
        for (auto* label : root->findChildren<QLabel*>())
            if (label->text() == text)
                return true;
        return false;
    }

    // The titles of the windows that show, in order.
    QStringList visibleWindowTitles()
    {
        QStringList titles;
        for (auto* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && widget->isWindow() && widget->windowType() == Qt::Window)
                titles << widget->windowTitle();
        titles.sort();
        return titles;
    }

    // Beside the library, one window of each other kind: the VM's own, its settings, Keyboard
    // Shortcuts and Troubleshooting. Gives the settings window, or null when not all five show.
    VMSettingsWindowController* openAWindowOfEachKind(
        SessionTesting::RunningSession& running, const std::shared_ptr<qm::VMItem>& item)
    {
        running.delegate.menuActions.showKeyboardShortcuts();
        running.delegate.menuActions.showTroubleshooting();
        if (!SessionTesting::shownWindow(running.model(), item))
            return nullptr;
        auto* settings = VMSettingsWindowManager::shared().show(item);
        auto titles = visibleWindowTitles();
        EXPECT_EQ(titles.size(), 5) << titles.join(QStringLiteral(", ")).toStdString();
        return titles.size() == 5 ? settings : nullptr;
    }

    // Without a tray an application with no window would be out of reach: closing its last window
    // quits it when no VM runs. Where a tray icon shows, it stays, and the VM settings say where to
    // reopen a window from accordingly.
    TEST(AppSessionWindows, ClosingTheLastWindowQuitsOnlyWhereNoTrayIconShows)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        auto bundle = SessionTesting::createFirmwareVM(SessionTesting::libraryFolder());
        // As main() has it.
        QApplication::setQuitOnLastWindowClosed(false);
        SessionTesting::useGrabAppearance();
        for (bool tray : { true, false }) {
            SCOPED_TRACE(tray ? "with a tray" : "without a tray");
            StatusMenuController::trayAvailable = [tray] { return tray; };
            SessionTesting::RunningSession running;
            running.session->startServices();
            auto item = running.waitForItem(bundle);
            ASSERT_TRUE(item);
            EXPECT_EQ(running.session->statusMenu().isVisible(), tray);

            auto* settings = VMSettingsWindowManager::shared().show(item);
            ASSERT_TRUE(settings);
            EXPECT_TRUE(shows(settings,
                tray ? QStringLiteral("Reopen the window from the tray icon.")
                     : QStringLiteral("Reopen the window from the library.")));
            tarnwell::runEventsUntil([] { return false; }, 200ms);
            SessionTesting::keepGrab(*settings, tray ? "vm-settings-general-tray" : "vm-settings-general-no-tray");
            settings->closeWithoutAsking();

            QTimer::singleShot(0, [&] { running.delegate.libraryWindow()->close(); });
            EXPECT_EQ(runMainLoop(running.delegate, 1500ms), tray ? 99 : 0);
        }
        StatusMenuController::trayAvailable = nullptr;
    }

    // Quit from the menu with no VM running closes every window and quits, whichever windows are
    // open: the Help menu's windows, which are kept for next time when closed, don't hold it up
    // after some of the others have gone.
    TEST(AppSessionWindows, QuitClosesEveryWindowWithTheHelpWindowsOpen)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        auto bundle = SessionTesting::createFirmwareVM(SessionTesting::libraryFolder());
        QApplication::setQuitOnLastWindowClosed(false);
        SessionTesting::RunningSession running;
        auto item = running.waitForItem(bundle);
        ASSERT_TRUE(item);
        auto* settings = openAWindowOfEachKind(running, item);
        ASSERT_TRUE(settings);

        QAction* quit = nullptr;
        for (auto* action : running.delegate.libraryWindow()->findChildren<QAction*>())
            if (action->text() == QStringLiteral("Quit Quillmoor"))
                quit = action;
        ASSERT_TRUE(quit);
        QTimer::singleShot(0, quit, &QAction::trigger);
        EXPECT_EQ(runMainLoop(running.delegate, 3000ms), 0)
            << "still running with " << visibleWindowTitles().join(QStringLiteral(", ")).toStdString();
        EXPECT_EQ(visibleWindowTitles().join(QStringLiteral(", ")).toStdString(), "");
    }

    // Quit while a VM's settings have changes asks about them first; Cancel keeps the application
    // with every window it had.
    TEST(AppSessionWindows, AQuitHeldUpByUnsavedSettingsClosesNoOtherWindow)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        auto bundle = SessionTesting::createFirmwareVM(SessionTesting::libraryFolder());
        QApplication::setQuitOnLastWindowClosed(false);
        SessionTesting::RunningSession running;
        auto item = running.waitForItem(bundle);
        ASSERT_TRUE(item);
        auto* settings = openAWindowOfEachKind(running, item);
        ASSERT_TRUE(settings);
        settings->model()->editDraft([](qm::VMConfig& draft) { draft.notes = "Not saved yet"; });
        ASSERT_TRUE(settings->model()->hasChanges());
        auto before = visibleWindowTitles();

        SessionTesting::AlertAnswers answers(QStringLiteral("Cancel"));
        QTimer::singleShot(0, [&] { running.delegate.requestQuit(); });
        EXPECT_EQ(runMainLoop(running.delegate, 1500ms), 99);
        EXPECT_EQ(answers.seen,
            QStringList { QString::fromUtf8("Save Changes to \u201C\u2068Firmware\u2069\u201D Settings?") });
        EXPECT_EQ(visibleWindowTitles().join(QStringLiteral(", ")).toStdString(),
            before.join(QStringLiteral(", ")).toStdString());
        settings->closeWithoutAsking();
    }

    // "open", as the tool and links ask it, brings a minimised VM window back.
    TEST(AppSessionWindows, OpeningAVMBringsItsMinimisedWindowBack)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        auto bundle = SessionTesting::createFirmwareVM(SessionTesting::libraryFolder());
        SessionTesting::RunningSession running;
        auto item = running.waitForItem(bundle);
        ASSERT_TRUE(item);
        auto* windows = dynamic_cast<QtVMWindowManager*>(&running.model().windows());
        ASSERT_TRUE(windows);
        // The control dispatcher's own handling of the link, as the tool's "open" is handled.
        auto open = [] { qm::ControlDispatcher::shared().openLink("quillmoor://open?name=Firmware"); };
        open();
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return windows->window(item->id()) != nullptr; }, 10s));
        auto* window = windows->window(item->id());
        window->showMinimized();
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return window->isMinimized(); }, 5s));

        open();
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return !window->isMinimized() && window->isVisible(); }, 5s));
        EXPECT_EQ(windows->window(item->id()), window);
        window->forceClose = true;
        window->close();
    }

    // A VM window closed just before the session ends is deleted only on a later turn of the event
    // loop; its menus reach the session's model. The session's end takes it down with the open
    // ones, so nothing of it runs once the model is gone.
    TEST(AppSessionWindows, AVMWindowClosedAsTheSessionEndsGoesWithIt)
    {
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        auto bundle = SessionTesting::createFirmwareVM(SessionTesting::libraryFolder());
        SessionTesting::RunningSession running;
        auto item = running.waitForItem(bundle);
        ASSERT_TRUE(item);
        auto* windows = dynamic_cast<QtVMWindowManager*>(&running.model().windows());
        ASSERT_TRUE(windows);
        QPointer<VMWindowController> closed = SessionTesting::shownWindow(running.model(), item);
        ASSERT_TRUE(closed);
        closed->forceClose = true;
        closed->close();
        ASSERT_TRUE(closed) << "the closed window went at once";
        QPointer<VMWindowController> reopened = SessionTesting::shownWindow(running.model(), item);
        ASSERT_TRUE(reopened && reopened != closed);
        windows->deleteAll();
        EXPECT_FALSE(closed) << "the closed VM window outlived the session's windows";
        EXPECT_FALSE(reopened);
    }

}
}
