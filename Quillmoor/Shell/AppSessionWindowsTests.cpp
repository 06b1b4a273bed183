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
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>
#include <optional>

namespace quillmoor {
namespace {

    using namespace std::chrono_literals;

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

    std::string joined(const QStringList& list, const QString& between = QStringLiteral(", "))
    {
        return list.join(between).toStdString();
    }

    const QString settingsAsked = QString::fromUtf8("Save Changes to \u201C\u2068Firmware\u2069\u201D Settings?");

    // Each test has a home of its own with the firmware VM in its library.
    class AppSessionWindows : public ::testing::Test {
    protected:
        void SetUp() override
        {
            if (!SessionTesting::usePrivateHome(folder.path() / "home"))
                GTEST_SKIP() << "the preferences were opened outside this test's home";
            bundle = SessionTesting::createFirmwareVM(SessionTesting::libraryFolder());
        }
        qm::TemporaryFolder folder;
        std::filesystem::path bundle;
    };

    // The session as main() has it (the toolkit's own quit doesn't follow the last window), with a
    // window of each kind open; `settings` is null where they didn't all show.
    struct WindowsOfEachKind {
        SessionTesting::RunningSession running;
        std::shared_ptr<qm::VMItem> item;
        VMSettingsWindowController* settings = nullptr;

        explicit WindowsOfEachKind(const std::filesystem::path& bundle)
        {
            QApplication::setQuitOnLastWindowClosed(false);
            item = running.waitForItem(bundle);
            if (item)
                settings = openAWindowOfEachKind(running, item);
        }
    };

    // Without a tray an application with no window would be out of reach: closing its last window
    // quits it when no VM runs. Where a tray icon shows, it stays, and the VM settings say where to
    // reopen a window from accordingly.
    TEST_F(AppSessionWindows, ClosingTheLastWindowQuitsOnlyWhereNoTrayIconShows)
    {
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
            EXPECT_EQ(SessionTesting::runMainLoop(running.delegate, 1500ms), tray ? 99 : 0);
        }
        StatusMenuController::trayAvailable = nullptr;
    }

    // Quit from the menu with no VM running closes every window and quits, whichever windows are
    // open: the Help menu's windows, which are kept for next time when closed, don't hold it up
    // after some of the others have gone.
    TEST_F(AppSessionWindows, QuitClosesEveryWindowWithTheHelpWindowsOpen)
    {
        WindowsOfEachKind open(bundle);
        ASSERT_TRUE(open.settings);
        auto& running = open.running;

        QAction* quit = nullptr;
        for (auto* action : running.delegate.libraryWindow()->findChildren<QAction*>())
            if (action->text() == QStringLiteral("Quit Quillmoor"))
                quit = action;
        ASSERT_TRUE(quit);
        QTimer::singleShot(0, quit, &QAction::trigger);
        EXPECT_EQ(SessionTesting::runMainLoop(running.delegate, 3000ms), 0)
            << "still running with " << visibleWindowTitles().join(QStringLiteral(", ")).toStdString();
        EXPECT_EQ(visibleWindowTitles().join(QStringLiteral(", ")).toStdString(), "");
    }

    // Quit while a VM's settings have changes asks about them first; Cancel keeps the application
    // with every window it had.
    TEST_F(AppSessionWindows, AQuitHeldUpByUnsavedSettingsClosesNoOtherWindow)
    {
        WindowsOfEachKind open(bundle);
        ASSERT_TRUE(open.settings);
        auto& running = open.running;
        auto* settings = open.settings;
        settings->model()->editDraft([](qm::VMConfig& draft) { draft.notes = "Not saved yet"; });
        ASSERT_TRUE(settings->model()->hasChanges());
        auto before = visibleWindowTitles();

        SessionTesting::AlertAnswers answers(QStringLiteral("Cancel"));
        QTimer::singleShot(0, [&] { running.delegate.requestQuit(); });
        EXPECT_EQ(SessionTesting::runMainLoop(running.delegate, 1500ms), 99);
        EXPECT_EQ(answers.seen, QStringList { settingsAsked });
        EXPECT_EQ(visibleWindowTitles().join(QStringLiteral(", ")).toStdString(),
            before.join(QStringLiteral(", ")).toStdString());
        settings->closeWithoutAsking();
    }

    // Quit while a VM's settings have changes: "Save" saves them (once the disk's growth is
    // confirmed where it grows), "Don't Save" drops them, and either way the quit goes on, every
    // window closing, the application quitting. A second Quit while the question is up asks
    // nothing more.
    TEST_F(AppSessionWindows, AnAnswerThatSavesOrDropsTheSettingsGoesOnWithTheQuit)
    {
        const QString growthAsked = QString::fromUtf8("Save Changes to \u201C\u2068Firmware\u2069\u201D?");
        struct Case {
            QString answer;
            bool growsDisk;
        };
        for (auto& [answer, growsDisk] : { Case { QStringLiteral("Save"), false },
                 Case { QStringLiteral("Don't Save"), false }, Case { QStringLiteral("Save"), true } }) {
            SCOPED_TRACE(answer.toStdString() + (growsDisk ? ", the disk grows" : ""));
            WindowsOfEachKind open(bundle);
            ASSERT_TRUE(open.settings);
            auto& running = open.running;
            auto* settings = open.settings;
            auto before = qm::VMBundle(bundle).readConfig();
            auto typed = "Typed before quitting, then " + answer.toStdString();
            settings->model()->editDraft([&](qm::VMConfig& draft) {
                draft.notes = typed;
                if (growsDisk)
                    ++draft.spec.diskGB;
            });
            ASSERT_TRUE(settings->model()->hasChanges());

            bool quitAgain = false;
            SessionTesting::AlertAnswers answers([&](QMessageBox& box) -> std::optional<QString> {
                if (!std::exchange(quitAgain, true)) {
                    running.delegate.requestQuit();
                    return std::nullopt;
                }
                return box.text() == growthAsked ? QStringLiteral("Save") : answer;
            });
            QTimer::singleShot(0, [&] { running.delegate.requestQuit(); });
            EXPECT_EQ(SessionTesting::runMainLoop(running.delegate, 60s), 0)
                << "still running with " << joined(visibleWindowTitles());
            QStringList asked { settingsAsked };
            if (growsDisk)
                asked << growthAsked;
            EXPECT_EQ(joined(answers.seen, QStringLiteral(" | ")), joined(asked, QStringLiteral(" | ")));
            EXPECT_EQ(joined(visibleWindowTitles()), "");
            bool saved = answer == QStringLiteral("Save");
            auto after = qm::VMBundle(bundle).readConfig();
            EXPECT_EQ(after.notes, saved ? typed : before.notes);
            EXPECT_EQ(after.spec.diskGB, before.spec.diskGB + (saved && growsDisk ? 1 : 0));
        }
    }

    // A quit asked (SIGINT takes this path) while an alert that only an answer closes is up (two
    // buttons, none that cancels, as a start problem that offers "Try Again" has) closes no window
    // while it waits: once the alert is answered, the quit goes on and every window closes.
    TEST_F(AppSessionWindows, AQuitHeldByAnAlertOnlyAnAnswerClosesClosesNothingBeforeTheAnswer)
    {
        WindowsOfEachKind open(bundle);
        ASSERT_TRUE(open.settings);
        auto& running = open.running;
        auto before = visibleWindowTitles();

        qm::Alert problem;
        problem.style = qm::Alert::Style::warning;
        problem.messageText = "Couldn't Set Up the Quillmoor Engine";
        problem.informativeText = "Setting it up failed: the disk is full.";
        problem.buttons = { { "OK", false }, { "Try Again", false } };
        bool quitAsked = false;
        std::optional<QStringList> atTheAnswer;
        SessionTesting::AlertAnswers answers([&](QMessageBox&) -> std::optional<QString> {
            if (!quitAsked)
                return std::nullopt;
            atTheAnswer = visibleWindowTitles();
            return QStringLiteral("OK");
        });
        std::optional<qm::AlertResponse> answered;
        QTimer::singleShot(0, [&] {
            // Asked while the alert holds its own loop, as a signal is handled.
            QTimer::singleShot(0, [&] {
                running.delegate.requestQuit();
                quitAsked = true;
            });
            answered = running.model().prompter().runModal(problem);
        });
        EXPECT_EQ(SessionTesting::runMainLoop(running.delegate, 60s), 0)
            << "still running with " << joined(visibleWindowTitles());
        EXPECT_EQ(answers.seen, QStringList { QString::fromStdString(problem.messageText) });
        ASSERT_TRUE(atTheAnswer);
        EXPECT_EQ(joined(*atTheAnswer), joined(before)) << "windows closed while the alert waited for its answer";
        EXPECT_EQ(answered ? answered->button : 99, 0u);
        EXPECT_EQ(joined(visibleWindowTitles()), "");
    }

    // "open", as the tool and links ask it, brings a minimised VM window back.
    TEST_F(AppSessionWindows, OpeningAVMBringsItsMinimisedWindowBack)
    {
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
    TEST_F(AppSessionWindows, AVMWindowClosedAsTheSessionEndsGoesWithIt)
    {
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
