/*
 * Drives one engine VM with nothing but firmware through a whole session in a VM window. The test
 * makes a bundle on disk, starts it through the runner the window's item shares, and waits for a
 * real picture. It then takes screenshots and a movie, sends keys by several routes and forces a
 * stop. The steps share one window, one view and one capture service, so their order matters:
 * settings changed for one step are put back before the next. Answers are waited for by running
 * the event loop with a time limit.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Core/Preferences.h"
#include "Platform/Testing/MediaProbe.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Samples/VMWindowSamples.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "Quillmoor/Shell/MainQueueBinding.h"
#include "Quillmoor/VMWindow/CaptureService.h"
#include "Quillmoor/VMWindow/QEMUVMView.h"
#include "Quillmoor/VMWindow/RFBDisplayView.h"
#include "Quillmoor/VMWindow/VMWindowContent.h"
#include "Quillmoor/VMWindow/VMWindowController.h"
#include "QuillmoorKit/Bundles/VMLibrary.h"
#include "QuillmoorKit/Engine/QEMUVMFactory.h"
#include "QuillmoorKit/EngineDriver/RealQEMUTestEngine.h"
#include "QuillmoorKit/Runtime/EngineDriverFactory.h"
#include "QuillmoorKit/Runtime/VMRunner.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace quillmoor {
namespace {

    namespace fs = std::filesystem;

    // A firmware-only engine VM under TCG in a VM window: the window shows the firmware's screen,
    // takes keys for the guest and goes back to its stopped page when the VM stops.
    TEST(RealQEMUVMWindow, ShowsTheFirmwareScreenAndSendsKeys)
    {
        // A skip leaves the test here, so a machine without what the engine needs reports a skip
        // and not a failure.
        if (auto missing = qm::RealQEMUTestEngine::missingPeer())
            GTEST_SKIP() << *missing;
        // Qt needs its application object before the first widget is made.
        tarnwell::testApplication();
        // Locals go in reverse order, so the folder outlives the window, the runner and the engine
        // that use paths under it.
        qm::TemporaryFolder folder;
        qm::MainQueue queue;
        MainQueueBinding binding(queue);
        qm::RealQEMUTestEngine engine(folder.path());
        engine.install(queue);

        auto bundle = folder.path() / "Library/Firmware.quillmoor";
        auto settings = qm::QEMUVMFactory::linuxMachineConfig("Firmware", std::nullopt, 1, 512);
        settings.audio = qm::QEMUAudioMode::off;
        settings.guestAgent = false;
        qm::QEMUVMFactory::create(bundle, settings, 1, {}, engine.root, nullptr);
        // The config is read back from the bundle, so the item and the runner work with what was
        // really written, its id included.
        auto config = qm::VMConfig::decode(qm::FileIO::read(bundle / "Config.json")).config;
        auto runner = qm::VMRunner::make(std::make_shared<qm::EngineDriverFactory>(), queue);
        // The item holds the same runner that the test starts and stops directly; that is how the
        // window learns of each change.
        auto item = qm::VMItem::make(config.id, { qm::VMBundle(bundle), config, std::nullopt }, runner, queue);

        FixedWindowHost host;
        qm::MemoryPreferences preferences;
        VMWindowController window(item, host, preferences);
        window.resize(900, 700);
        window.present();
        EXPECT_EQ(window.content()->stage().kind, qm::VMWindowStage::Kind::stopped);

        // The callback writes to these locals by reference, so the wait below has to see its
        // answer before the test goes on.
        bool started = false;
        std::exception_ptr failure;
        runner->start(qm::VMBundle(bundle), config, {}, false, [&](std::exception_ptr error) {
            started = true;
            failure = error;
        });
        // Everything further down needs a running VM, so a timeout or an error ends the test here.
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return started; }, std::chrono::seconds(60)));
        ASSERT_EQ(failure, nullptr);
        EXPECT_EQ(window.content()->stage().kind, qm::VMWindowStage::Kind::engineDisplay);

        // The emulator's own 640 by 480 notice comes first; the firmware then sets a mode of its
        // own and draws into it.
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] {
                // The view is asked for anew on each pass and may be null at first. A new mode
                // alone isn't enough: more than 20 pixels must be lit, so a screen just set up and
                // still black keeps the wait going.
                auto* view = window.guestView();
                return view && !view->frameSize().isEmpty() && view->frameSize() != QSize(640, 480)
                    && SessionTesting::nonBlackPixels(view->currentImage()) > 20;
            },
            std::chrono::seconds(150)));
        // This plain pointer is used up to the forced stop and not after it.
        auto* view = window.guestView();
        // The image is a copy, so its pixels stay the same even if the firmware draws again.
        auto frame = view->currentImage();
        EXPECT_EQ(frame.size(), view->frameSize());
        // What the view paints is that frame, scaled into the view: not black either.
        auto painted = view->grab().toImage();
        EXPECT_GT(SessionTesting::nonBlackPixels(painted), 20);
        // The window's picture is written out only when this variable names a file; the result of
        // the test doesn't depend on it.
        if (auto* out = std::getenv("QUILLMOOR_WINDOW_PNG"))
            window.grab().save(QString::fromUtf8(out));
        auto rect = view->imageRect();
        // The scaled picture keeps the frame's proportions, give or take rounding. A frame of 1280
        // by 800 has the ratio 1.6, so anything from 1.58 to 1.62 would pass.
        EXPECT_NEAR(rect.width() / rect.height(), double(frame.width()) / frame.height(), 0.02);

        // A screenshot is the frame buffer itself, saved as PNG in the capture folder.
        fs::create_directories(folder.path() / "Captures");
        preferences.setValue(CaptureService::folderKey, (folder.path() / "Captures").string());
        // There is one window, so the lookup gives it for whatever id is asked.
        CaptureService captures([&](const qm::UUID&) { return &window; }, host, preferences);
        std::optional<fs::path> saved;
        captures.onSaved = [&](const fs::path& path, const QImage&) { saved = path; };
        captures.takeScreenshot(item);
        // No events are run by the test between the two requests, so this one arrives before the
        // first has been answered.
        captures.takeScreenshot(item);
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return saved.has_value(); }, std::chrono::seconds(30)));
        EXPECT_EQ(saved->parent_path(), folder.path() / "Captures");
        EXPECT_EQ(saved->extension(), ".png");
        // The picture is loaded from the file, which checks what was written and not what was in
        // memory.
        QImage png(QString::fromStdString(saved->string()));
        ASSERT_FALSE(png.isNull());
        EXPECT_EQ(png.size(), view->frameSize());
        EXPECT_GT(SessionTesting::nonBlackPixels(png), 20);
        // This counts every entry in the folder, so a leftover working file would fail it as a
        // second picture would.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.path() / "Captures"), fs::directory_iterator()), 1)
            << "the second request came while the first was under way";
        EXPECT_TRUE(host.prompts.problems.empty());

        // With no folder chosen, a new home's pictures folder as the desktop names it, made then.
        {
            auto home = folder.path() / "New Home";
            fs::create_directories(home / "settings");
            // The folder's name comes from this file alone, and a name unlike the usual English
            // one shows that the file was read. $HOME stands for the new home, which gives "New
            // Home/Bilder".
            qm::FileIO::writeAtomically(home / "settings/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
            // The old values are copied into strings, because a pointer from getenv may stop being
            // valid once setenv changes the variable.
            std::optional<std::string> savedHome, savedConfig;
            if (const char* value = std::getenv("HOME"))
                savedHome = value;
            if (const char* value = std::getenv("XDG_CONFIG_HOME"))
                savedConfig = value;
            ::setenv("HOME", home.c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (home / "settings").c_str(), 1);
            preferences.remove(CaptureService::folderKey);
            // The path of the first screenshot is still in here; without the reset the wait below
            // would end at once.
            saved.reset();
            captures.takeScreenshot(item);
            // Only an EXPECT, because an ASSERT would leave the test before the environment is
            // restored. The check that must end the test follows after that.
            EXPECT_TRUE(tarnwell::runEventsUntil([&] { return saved.has_value(); }, std::chrono::seconds(30)));
            // A variable that wasn't set before is removed again, which is not the same as setting
            // it to an empty text.
            savedHome ? ::setenv("HOME", savedHome->c_str(), 1) : ::unsetenv("HOME");
            savedConfig ? ::setenv("XDG_CONFIG_HOME", savedConfig->c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
            // The movie below goes to the chosen folder again.
            preferences.setValue(CaptureService::folderKey, (folder.path() / "Captures").string());
            ASSERT_TRUE(saved.has_value());
            EXPECT_EQ(saved->parent_path(), home / "Bilder");
            EXPECT_TRUE(fs::is_regular_file(*saved));
            EXPECT_TRUE(host.prompts.problems.empty());
        }

        // A recording of the firmware's screen: a QuickTime movie of the frame buffer's size that
        // lasts until the stop, although the screen stands still.
        std::optional<fs::path> movie;
        captures.onRecordingSaved = [&](const fs::path& path, const QImage&) { movie = path; };
        preferences.setValue(CaptureService::recordsSoundKey, false);
        // Taken before the start, so the measured time covers the whole recording and can serve as
        // an upper bound for the movie's length.
        auto recordingStarted = std::chrono::steady_clock::now();
        captures.startRecording(item);
        ASSERT_TRUE(captures.isRecording(item->id()));
        // The condition is never true, so this simply runs events for 2.5 seconds while the
        // recording goes on.
        tarnwell::runEventsUntil([] { return false; }, std::chrono::milliseconds(2500));
        captures.stopRecording(item);
        // Measured before the wait for the file, so the time spent finishing the movie doesn't
        // loosen the bound.
        auto recordedFor = std::chrono::duration<double>(std::chrono::steady_clock::now() - recordingStarted).count();
        EXPECT_FALSE(captures.isRecording(item->id()));
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return movie.has_value(); }, std::chrono::seconds(30)));
        EXPECT_EQ(movie->extension(), ".mov");
        // Without an answer from the probe the checks inside are passed over; the file's arrival
        // and extension have been checked by then.
        if (auto info = qm::probeMedia(*movie)) {
            auto& video = (*info)["streams"][0];
            // Clearing the lowest bit rounds an odd size down to an even one: 767 becomes 766, and
            // 766 stays.
            EXPECT_EQ(video["width"], view->frameSize().width() & ~1);
            EXPECT_EQ(video["height"], view->frameSize().height() & ~1);
            EXPECT_TRUE(video["codec_name"] == "hevc" || video["codec_name"] == "h264");
            EXPECT_EQ((*info)["streams"].size(), 1u) << "no sound track when sound is off";
            double duration = std::stod((*info)["format"]["duration"].get<std::string>());
            // The recording ran for at least 2.5 seconds, and a tenth of a second is allowed for.
            // A movie that ended with its last changed frame would be far shorter.
            EXPECT_GE(duration, 2.4);
            EXPECT_LE(duration, recordedFor + 0.1);
        }
        EXPECT_TRUE(host.prompts.problems.empty());

        // A key pressed in the view goes down to the guest and comes up again.
        QKeyEvent down(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 38, 0, 0, QStringLiteral("a"));
        // sendEvent delivers at once, so the view's keys can be checked without running the event
        // loop. The 38 in the event is the native scan code.
        QCoreApplication::sendEvent(view, &down);
        // The Mac key code of A is 0, so the set holds one key and is not empty.
        EXPECT_EQ(view->pressedKeys(), (std::set<uint16_t> { 0 }));
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, 38, 0, 0, QStringLiteral("a"));
        QCoreApplication::sendEvent(view, &up);
        EXPECT_TRUE(view->pressedKeys().empty());

        // With the VM's Command/Control swap on, Super reaches the guest as its Control key.
        auto swapped = *item->config();
        auto options = swapped.keyboardOptions();
        options.swapCommandControl = true;
        swapped.setKeyboardOptions(options);
        // The view is not told about the change: it asks for the key rewriting at each press, so
        // the next key already follows the saved config.
        item->saveConfig(swapped);
        QKeyEvent superDown(QEvent::KeyPress, Qt::Key_Super_L, Qt::NoModifier, 133, 0, 0);
        QCoreApplication::sendEvent(view, &superDown);
        EXPECT_EQ(view->pressedKeys(), (std::set<uint16_t> { 59 }));
        // Released while the swap is still on; the key that went down as 59 must come up as 59, or
        // the guest would keep Control held.
        QKeyEvent superUp(QEvent::KeyRelease, Qt::Key_Super_L, Qt::NoModifier, 133, 0, 0);
        QCoreApplication::sendEvent(view, &superUp);
        EXPECT_TRUE(view->pressedKeys().empty());
        // Put back before the chord below, which expects the physical Control key to arrive as 59.
        options.swapCommandControl.reset();
        swapped.setKeyboardOptions(options);
        item->saveConfig(swapped);

        // The release chord gives the keyboard back.
        window.activateWindow();
        view->setFocus(Qt::MouseFocusReason);
        // Focus depends on the window becoming active, which takes a few rounds of the event loop.
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return view->hasFocus(); }, std::chrono::seconds(5)));
        EXPECT_TRUE(window.keyboardCaptured());
        auto modifier = [&](QEvent::Type type, Qt::Key key, quint32 x11Code) {
            QKeyEvent event(type, key, Qt::NoModifier, x11Code, 0, 0);
            QCoreApplication::sendEvent(view, &event);
        };
        modifier(QEvent::KeyPress, Qt::Key_Control, 37);
        modifier(QEvent::KeyPress, Qt::Key_Alt, 64);
        // The guest sees the chord's keys too: 58 for Alt and 59 for Control, held together.
        EXPECT_EQ(view->pressedKeys(), (std::set<uint16_t> { 58, 59 }));
        modifier(QEvent::KeyRelease, Qt::Key_Alt, 64);
        modifier(QEvent::KeyRelease, Qt::Key_Control, 37);
        // Both keys are up again before focus is expected to leave, so the guest isn't left with a
        // modifier down.
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return !view->hasFocus(); }, std::chrono::seconds(5)));
        EXPECT_FALSE(window.keyboardCaptured());
        EXPECT_EQ(window.hint(), QString::fromUtf8("Keyboard released \u00B7 Click the VM to capture it"));
        EXPECT_TRUE(view->pressedKeys().empty());

        // The engine takes every key name of a combination the Send Keys menu offers.
        auto* keys = dynamic_cast<qm::GuestKeySending*>(runner->driver().get());
        ASSERT_NE(keys, nullptr);
        bool sent = false;
        std::exception_ptr keyError;
        keys->sendKeys({ qm::KeyCombo::ctrlAltFunction(2), qm::KeyCombo::superKey(), { { 4 }, 0 } },
            [&](std::exception_ptr error) {
                sent = true;
                keyError = error;
            });
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return sent; }, std::chrono::seconds(30)));
        EXPECT_EQ(keyError, nullptr);

        // Typed into the display: every key it pressed comes up again.
        EXPECT_TRUE(window.canSendKeys());
        window.typeCombos({ qm::KeyCombo { { 3 }, 0 } });
        // The two waits belong in this order. The set is empty before the typing starts as well,
        // so waiting only for an empty set would pass before any key was pressed.
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return view->pressedKeys().size() == 3; }, std::chrono::seconds(5)));
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return view->pressedKeys().empty(); }, std::chrono::seconds(5)));

        bool stopped = false;
        runner->forceStop([&](std::exception_ptr) { stopped = true; });
        // Both are asked for, the answer to the stop and the runner's own state, before the
        // window's page is checked.
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] { return stopped && runner->state() == qm::VMState::stopped; }, std::chrono::seconds(30)));
        EXPECT_EQ(window.content()->stage().kind, qm::VMWindowStage::Kind::stopped);
    }

}
}
