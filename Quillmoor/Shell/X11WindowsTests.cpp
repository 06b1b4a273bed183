#include "Platform/Host/Host.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/Testing/PeerProgram.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "Quillmoor/Shell/StatusMenuController.h"
#include "Quillmoor/VMSettings/VMSettingsWindow.h"
#include "Quillmoor/VMWindow/VMWindowController.h"
#include "QuillmoorKit/AppControl/ControlDispatcher.h"
#include "QuillmoorKit/FrameworkEngine/RealFrameworkTestSupport.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace quillmoor {
namespace {

    // Keys as xdotool sends them to one window (as accessibility tools deliver keys), whichever
    // window is active.
    int sendKeys(const QWidget& window, const std::string& keys)
    {
        qm::SpawnOptions options;
        options.output = STDOUT_FILENO;
        options.error = STDERR_FILENO;
        return qm::PeerProgram::status({ "xdotool", "key", "--window", std::to_string(window.winId()), keys }, options);
    }

    // The application as main() builds it, under a real X server (the Xvfb run of these tests).
    TEST(X11Windows, ACloseKeySentToOneWindowClosesThatWindowAlone)
    {
        tarnwell::testApplication();
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X11 session (the Xvfb run of these tests)";
        if (!qm::PeerProgram::exists("xdotool"))
            GTEST_SKIP() << "xdotool is missing (scripts/bootstrap installs it)";
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        auto bundle = SessionTesting::createFirmwareVM(SessionTesting::libraryFolder());
        SessionTesting::RunningSession running;
        auto item = running.waitForItem(bundle);
        ASSERT_TRUE(item);
        auto* library = running.delegate.libraryWindow();
        ASSERT_TRUE(library);
        auto* settings = VMSettingsWindowManager::shared().show(item);
        ASSERT_TRUE(settings);
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] { return settings->isVisible() && library->isVisible(); }, std::chrono::seconds(10)));
        library->activateWindow();
        tarnwell::runEventsUntil([&] { return false; }, std::chrono::milliseconds(300));

        ASSERT_EQ(sendKeys(*settings, "ctrl+w"), 0);
        EXPECT_TRUE(tarnwell::runEventsUntil(
            [&] { return !VMSettingsWindowManager::shared().controller(item->id()); }, std::chrono::seconds(10)))
            << "the settings window stayed";
        tarnwell::runEventsUntil([&] { return false; }, std::chrono::milliseconds(500));
        EXPECT_TRUE(library->isVisible()) << "the library window closed with it";

        // The window comes back, and the library's own key closes the library alone.
        settings = VMSettingsWindowManager::shared().show(item);
        ASSERT_TRUE(settings);
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return settings->isVisible(); }, std::chrono::seconds(10)));
        ASSERT_EQ(sendKeys(*library, "ctrl+w"), 0);
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return !library->isVisible(); }, std::chrono::seconds(10)));
        tarnwell::runEventsUntil([&] { return false; }, std::chrono::milliseconds(500));
        EXPECT_TRUE(VMSettingsWindowManager::shared().controller(item->id()));
        if (auto* open = VMSettingsWindowManager::shared().controller(item->id()))
            open->closeWithoutAsking();
    }

    QAbstractButton* buttonNamed(QMessageBox& box, const QString& title)
    {
        for (auto* button : box.buttons())
            if (button->text() == title)
                return button;
        return nullptr;
    }

    // The tool's "start" and "open" of a VM, handled as the control socket hands them on.
    bool handled(qm::ControlCommand command)
    {
        auto task = qm::ControlDispatcher::shared().handle(qm::ControlRequest::make(command, "Firmware"));
        task.start(qm::MainQueue::shared());
        return tarnwell::runEventsUntil([&] { return task.isDone(); }, std::chrono::seconds(30)) && task.result().ok;
    }

    // With a VM running, every window closed by a key sent to it or by its close button: where
    // no tray icon shows, quitting is asked. The tool's "start" while that question waits brings
    // the VM's window back, and the question goes: the window can be used, and nothing quits or
    // stops. Where a tray shows, nothing is asked, and the tool's "open" brings the VM window
    // back. Either way its Window menu's Library brings the library back, with no alert left.
    TEST(X11Windows, WindowsComeBackAfterEveryWindowClosedWithAVMRunning)
    {
        tarnwell::testApplication();
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X11 session (the Xvfb run of these tests)";
        if (!qm::PeerProgram::exists("xdotool"))
            GTEST_SKIP() << "xdotool is missing (scripts/bootstrap installs it)";
        if (!qm::haveFirmwareEmulator() || qm::Host::architecture() != "x86_64")
            GTEST_SKIP() << "qemu-system-x86 or OVMF is not installed";
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        auto bundle = SessionTesting::createFirmwareVM(SessionTesting::libraryFolder());
        QApplication::setQuitOnLastWindowClosed(false);
        registerEngines();
        for (bool tray : { false, true }) {
            SCOPED_TRACE(tray ? "with a tray" : "without a tray");
            StatusMenuController::trayAvailable = [tray] { return tray; };
            SessionTesting::RunningSession running;
            running.session->startServices();
            auto item = running.waitForItem(bundle);
            ASSERT_TRUE(item);
            ASSERT_TRUE(SessionTesting::startsAndRuns(running.model(), item, std::chrono::seconds(90)));
            auto* vmWindows = dynamic_cast<QtVMWindowManager*>(&running.model().windows());
            ASSERT_TRUE(vmWindows);
            auto* window = SessionTesting::shownWindow(running.model(), item);
            ASSERT_TRUE(window);
            auto* library = running.delegate.libraryWindow();
            ASSERT_TRUE(library);
            ASSERT_TRUE(tarnwell::runEventsUntil(
                [&] { return window->isVisible() && library->isVisible(); }, std::chrono::seconds(10)));

            // The VM window's own question is answered "Keep Running"; quitting's question is
            // left waiting while the tool asks to start the VM, and answered Cancel only if it
            // is still there a while later.
            QStringList asked;
            bool broughtBack = false;
            bool stayed = false;
            std::chrono::steady_clock::time_point since;
            QTimer answers;
            QObject::connect(&answers, &QTimer::timeout, [&] {
                for (auto* widget : QApplication::topLevelWidgets()) {
                    auto* box = qobject_cast<QMessageBox*>(widget);
                    if (!box || !box->isVisible())
                        continue;
                    if (auto* keep = buttonNamed(*box, QStringLiteral("Keep Running"))) {
                        asked << QStringLiteral("close: ") + box->text();
                        keep->click();
                    } else if (auto* cancel = buttonNamed(*box, QStringLiteral("Cancel")); !broughtBack) {
                        asked << QStringLiteral("quit: ") + box->text();
                        broughtBack = true;
                        since = std::chrono::steady_clock::now();
                        EXPECT_TRUE(handled(qm::ControlCommand::start));
                    } else if (std::chrono::steady_clock::now() - since > std::chrono::seconds(5)) {
                        stayed = true;
                        if (cancel)
                            cancel->click();
                        else
                            box->reject();
                    }
                }
            });
            answers.start(50);

            ASSERT_EQ(sendKeys(*library, "ctrl+w"), 0);
            ASSERT_TRUE(tarnwell::runEventsUntil([&] { return !library->isVisible(); }, std::chrono::seconds(10)));
            window->close();
            const auto isRunning = QString::fromUtf8("\u201C\u2068Firmware\u2069\u201D Is Running");
            if (tray) {
                EXPECT_TRUE(
                    tarnwell::runEventsUntil([&] { return !vmWindows->window(item->id()); }, std::chrono::seconds(10)));
                tarnwell::runEventsUntil([] { return false; }, std::chrono::seconds(1));
                EXPECT_EQ(asked, QStringList { QStringLiteral("close: ") + isRunning });
                EXPECT_TRUE(handled(qm::ControlCommand::open));
            } else {
                EXPECT_TRUE(tarnwell::runEventsUntil([&] { return broughtBack; }, std::chrono::seconds(10)))
                    << asked.join(QStringLiteral(" | ")).toStdString();
                EXPECT_EQ(asked,
                    (QStringList { QStringLiteral("close: ") + isRunning, QStringLiteral("quit: ") + isRunning }));
            }
            EXPECT_TRUE(tarnwell::runEventsUntil(
                [&] {
                    auto* shown = vmWindows->window(item->id());
                    return shown && shown->isVisible() && !QApplication::activeModalWidget();
                },
                std::chrono::seconds(10)))
                << "an alert still holds the application: " << asked.join(QStringLiteral(" | ")).toStdString();
            EXPECT_FALSE(stayed) << "quitting's question stayed after the VM window came back";
            EXPECT_FALSE(running.delegate.isQuitPending());
            EXPECT_EQ(item->runner()->state(), qm::VMState::running);

            // The library comes back from the VM window's Window menu.
            window = vmWindows->window(item->id());
            ASSERT_TRUE(window);
            QAction* libraryItem = nullptr;
            for (auto* action : window->findChildren<QAction*>())
                if (action->text() == QStringLiteral("Library"))
                    libraryItem = action;
            ASSERT_TRUE(libraryItem);
            libraryItem->trigger();
            EXPECT_TRUE(tarnwell::runEventsUntil([&] { return library->isVisible(); }, std::chrono::seconds(10)));
            EXPECT_FALSE(QApplication::activeModalWidget());
            answers.stop();

            running.model().perform(qm::VMAction::forceStop, item);
            EXPECT_TRUE(tarnwell::runEventsUntil(
                [&] { return item->runner()->state() == qm::VMState::stopped; }, std::chrono::seconds(60)));
            if (auto* open = vmWindows->window(item->id())) {
                open->forceClose = true;
                open->close();
            }
        }
        StatusMenuController::trayAvailable = nullptr;
    }

}
}
