/*
 * Drives one firmware VM through a screenshot, a recording, a second screenshot, a pause, a resume
 * and a forced stop, all by way of its window's own buttons and menus. The stages share one VM,
 * one session and one capture folder, and each counts on what the one before left: the second
 * screenshot is recognised by the folder holding two PNG files. Nothing sleeps: each wait runs the
 * event loop until a condition holds or its time is up, so the application goes on working
 * meanwhile.
 */
#include "Platform/Core/AppFolders.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Core/Preferences.h"
#include "Platform/Testing/MediaProbe.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Library/LibraryWindow.h"
#include "Quillmoor/Shell/AppDelegate.h"
#include "Quillmoor/Shell/AppSession.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "Quillmoor/VMWindow/CaptureService.h"
#include "Quillmoor/VMWindow/QtVMWindowManager.h"
#include "Quillmoor/VMWindow/RFBDisplayView.h"
#include "Quillmoor/VMWindow/VMWindowController.h"
#include "Quillmoor/VMWindow/VMWindowDeviceItems.h"
#include "QuillmoorKit/Downloads/AppPreferences.h"
#include "QuillmoorKit/EngineDriver/RealQEMUTestEngine.h"
#include "QuillmoorKit/NewVM/WelcomeController.h"
#include "QuillmoorKit/Runtime/VMRunner.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

namespace quillmoor {
namespace {

    namespace fs = std::filesystem;

    // Despite the name, this looks in every menu below the bar, submenus included, because
    // findChildren is recursive. The first action whose text starts with the prefix wins, so a
    // longer text still matches. Null means no action reads that way at the moment; an action that
    // is retitled has to be looked up again under its new text.
    QAction* fileMenuAction(QMenuBar* bar, const QString& prefix)
    {
        for (auto* menu : bar->findChildren<QMenu*>())
            for (auto* action : menu->actions())
                if (action->text().startsWith(prefix))
                    return action;
        return nullptr;
    }

    // The application as main() puts it together, in a home of its own, with an engine VM that
    // runs firmware only under TCG: its window's Capture button takes a screenshot, its Capture
    // menu starts a recording, and the File menu stops it while that window is in front.
    TEST(RealQEMUApplication, CapturesAVMWindowFromItsToolbarAndTheFileMenu)
    {
        if (auto missing = qm::RealQEMUTestEngine::missingPeer())
            GTEST_SKIP() << *missing;
        qm::TemporaryFolder folder;
        // Everything written from here on goes into preferences and a library, so the test stops
        // unless both are inside the temporary folder.
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        auto& preferences = qm::Preferences::standard();
        auto captures = folder.path() / "Captures";
        fs::create_directories(captures);
        preferences.setValue(CaptureService::folderKey, captures.string());
        // Together with the VM's audio output mode below, this is what the check for an audio
        // stream in the recording rests on.
        preferences.setValue(CaptureService::recordsSoundKey, true);
        auto library = SessionTesting::libraryFolder();

        registerEngines();
        qm::RealQEMUTestEngine engine(folder.path());
        engine.install(qm::MainQueue::shared());
        // Sound out, so the recording takes the emulator's sound too.
        SessionTesting::createQEMUFirmwareVM(library, engine.root, qm::QEMUAudioMode::output);

        AppDelegate delegate;
        // Declared after the folder, the engine and the delegate, so it is destroyed before them,
        // also when a failed ASSERT returns early.
        AppSession session(delegate, true);
        auto& model = session.model();
        // Answers for any VM that its engine has no problem, so this hook can't hold up the start.
        model.services.engineNeededProblem = [](const qm::VMConfig&) { return std::optional<qm::VMProblem>(); };
        session.showLibrary();
        // The size check also makes front() below valid, which it wouldn't be on an empty list.
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] { return model.ready.isDone() && model.itemList().size() == 1; }, std::chrono::seconds(30)));
        auto item = model.itemList().front();

        ASSERT_TRUE(SessionTesting::startsAndRuns(model, item, std::chrono::seconds(90)));
        auto* window = SessionTesting::shownWindow(model, item);
        ASSERT_NE(window, nullptr);
        // Past the emulator's own 640 by 480 notice, to the firmware's screen.
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] {
                // Fetched anew on each poll, as it may still be null or have no frame. A firmware
                // screen of exactly 640 by 480 would look like the notice and time out.
                auto* view = window->guestView();
                return view && !view->frameSize().isEmpty() && view->frameSize() != QSize(640, 480);
            },
            std::chrono::seconds(150)));
        // Kept as a value: both the PNG and the video are measured against this size later.
        auto frame = window->guestView()->frameSize();

        auto* items = window->deviceItems();
        ASSERT_NE(items, nullptr);
        EXPECT_TRUE(items->capture()->isEnabled());
        items->capture()->click();
        auto* service = VMWindowDeviceItems::captureService()();
        ASSERT_NE(service, nullptr);
        // The file alone isn't enough: waiting for the service to finish as well means the
        // recording below starts from an idle one.
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] { return SessionTesting::filesIn(captures, ".png").size() == 1 && !service->isCapturing(item->id()); },
            std::chrono::seconds(30)));
        QImage png(QString::fromStdString(SessionTesting::filesIn(captures, ".png")[0].string()));
        EXPECT_EQ(png.size(), frame);
        // rfind with position 0 can match only at the start, so a result of 0 means the name
        // begins with the prefix.
        EXPECT_EQ(SessionTesting::filesIn(captures, ".png")[0].filename().string().rfind("Firmware ", 0), 0u);

        QMenu menu;
        items->fillCaptureMenu(&menu);
        // The checks below go by position, screenshot first and recording second, so both entries
        // must exist.
        ASSERT_GE(menu.actions().size(), 2);
        EXPECT_TRUE(menu.actions()[0]->isEnabled()) << "Take Screenshot";
        ASSERT_EQ(menu.actions()[1]->text(), QStringLiteral("Start Recording"));
        ASSERT_TRUE(menu.actions()[1]->isEnabled());
        // Read before the trigger, so the measured span can't be shorter than the recording
        // itself.
        auto started = std::chrono::steady_clock::now();
        menu.actions()[1]->trigger();
        ASSERT_TRUE(service->isRecording(item->id()));
        // The condition is never true, so this runs events for the full 2.5 seconds and gives the
        // recording its length.
        tarnwell::runEventsUntil([] { return false; }, std::chrono::milliseconds(2500));
        EXPECT_EQ(items->capture()->toolTip(), QStringLiteral("Stop Recording (Ctrl+Alt+Shift+S)"));

        // With the VM's window in front, its own File menu's toggle reads "Stop Recording" and stops it.
        window->activateWindow();
        ASSERT_TRUE(
            tarnwell::runEventsUntil([&] { return model.keyWindowVM() == item->id(); }, std::chrono::seconds(5)));
        auto* bar = window->menuBar();
        auto* screenshot = fileMenuAction(bar, QStringLiteral("Take Screenshot"));
        // Finding it by this text is itself the check that the toggle was retitled.
        auto* recording = fileMenuAction(bar, QStringLiteral("Stop Recording"));
        ASSERT_NE(screenshot, nullptr);
        ASSERT_NE(recording, nullptr);
        recording->trigger();
        // Read before waiting for the file, so the time spent finishing it doesn't loosen the
        // upper bound on the duration.
        auto recordedFor = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] { return SessionTesting::filesIn(captures, ".mov").size() == 1; }, std::chrono::seconds(30)));
        EXPECT_EQ(items->capture()->toolTip(), QStringLiteral("Take Screenshot (Ctrl+Alt+S)"));
        // Without a probe result the stream checks are passed over and the test goes on.
        if (auto info = qm::probeMedia(SessionTesting::filesIn(captures, ".mov")[0])) {
            auto& streams = (*info)["streams"];
            ASSERT_EQ(streams.size(), 2u) << info->dump();
            EXPECT_EQ(streams[1]["codec_type"], "audio");
            auto& video = streams[0];
            // Clearing the lowest bit rounds down to an even number: a width of 1025 is expected
            // as 1024, while 1024 stays as it is.
            EXPECT_EQ(video["width"], frame.width() & ~1);
            EXPECT_EQ(video["height"], frame.height() & ~1);
            double duration = std::stod((*info)["format"]["duration"].get<std::string>());
            // The 2.5 second wait less a tenth for slack; the upper bound allows half a second
            // over the measured span. A measured 2.6 seconds would accept 2.4 to 3.1.
            EXPECT_GE(duration, 2.4);
            EXPECT_LE(duration, recordedFor + 0.5);
        }

        // The File menu's screenshot takes the window in front too, under the window's own shortcut.
        EXPECT_EQ(screenshot->shortcut(), QKeySequence(QStringLiteral("Ctrl+Alt+S")));
        // The action found before the recording was stopped is used again here.
        screenshot->trigger();
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] { return SessionTesting::filesIn(captures, ".png").size() == 2 && !service->isCapturing(item->id()); },
            std::chrono::seconds(30)));

        // The window's Machine menu acts on its VM, and offers its keys while it runs.
        window->activateWindow();
        ASSERT_TRUE(
            tarnwell::runEventsUntil([&] { return model.keyWindowVM() == item->id(); }, std::chrono::seconds(5)))
            << (QApplication::activeWindow() ? QApplication::activeWindow()->objectName().toStdString() : "none");
        // Found by object name, so the menu's visible title doesn't matter.
        auto* keys = bar->findChild<QMenu*>(QStringLiteral("sendKeys"));
        ASSERT_NE(keys, nullptr);
        auto* pause = fileMenuAction(bar, QStringLiteral("Pause"));
        ASSERT_NE(pause, nullptr);
        // The menu follows the key window on its next turn of the event loop.
        EXPECT_TRUE(tarnwell::runEventsUntil(
            [&] { return keys->menuAction()->isEnabled() && pause->isEnabled(); }, std::chrono::seconds(5)));
        EXPECT_EQ(pause->shortcut(), QKeySequence(QStringLiteral("Ctrl+P")));
        pause->trigger();
        // The menu retitles Pause after the runner's change has reached it.
        QAction* resume = nullptr;
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] {
                // Looked up on each poll, before the state is tested, because the action appears
                // under this text only after the retitling. Once the wait succeeds the pointer is
                // non-null and enabled, so it can be triggered.
                resume = fileMenuAction(bar, QStringLiteral("Resume"));
                return item->runner()->state() == qm::VMState::paused && resume && resume->isEnabled();
            },
            std::chrono::seconds(30)));
        resume->trigger();
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] { return item->runner()->state() == qm::VMState::running; }, std::chrono::seconds(30)));

        model.perform(qm::VMAction::forceStop, item);
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] { return item->runner()->state() == qm::VMState::stopped; }, std::chrono::seconds(60)));
        // The button was enabled while the VM ran, so this shows that it follows the VM's state.
        EXPECT_FALSE(items->capture()->isEnabled());
    }

}
}
