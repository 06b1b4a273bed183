#include "Platform/Core/AppFolders.h"
#include "Platform/Core/Preferences.h"
#include "Platform/Host/Host.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Shell/AppDelegate.h"
#include "Quillmoor/Shell/AppSession.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "Quillmoor/Shell/InputSettingsView.h"
#include "Quillmoor/VMWindow/CaptureService.h"
#include "Quillmoor/VMWindow/QEMUVMView.h"
#include "Quillmoor/VMWindow/QtVMWindowManager.h"
#include "Quillmoor/VMWindow/RFBDisplayView.h"
#include "Quillmoor/VMWindow/VMWindowContent.h"
#include "Quillmoor/VMWindow/VMWindowController.h"
#include "Quillmoor/VMWindow/VMWindowDeviceItems.h"
#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/Bundles/VMBundle.h"
#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/Downloads/AppPreferences.h"
#include "QuillmoorKit/FrameworkEngine/RealFrameworkTestSupport.h"
#include "QuillmoorKit/NewVM/WelcomeController.h"
#include "QuillmoorKit/Runtime/VMRunner.h"
#include "QuillmoorKit/VMWindow/KeyboardCapture.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QToolButton>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>

namespace quillmoor {
namespace {

    namespace fs = std::filesystem;

    // The application as main() puts it together, in a home of its own, with a Linux VM on the
    // framework engine that runs firmware only: its window shows the live screen under the
    // starting cover and then alone, takes keys for the guest, and its screenshots, thumbnail
    // and typed keys come from that screen.
    TEST(RealQEMUFrameworkVMWindow, ShowsTheFrameworkMachinesScreenInItsWindow)
    {
        if (!qm::haveFirmwareEmulator())
            GTEST_SKIP() << "qemu-system-x86 or OVMF is not installed";
        if (qm::Host::architecture() != "x86_64")
            GTEST_SKIP() << "the firmware VM here is an x86-64 one";
        qm::TemporaryFolder folder;
        if (!SessionTesting::usePrivateHome(folder.path() / "home"))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        auto captures = folder.path() / "Captures";
        fs::create_directories(captures);
        qm::Preferences::standard().setValue(CaptureService::folderKey, captures.string());
        SessionTesting::createFirmwareVM(SessionTesting::libraryFolder());

        registerEngines();
        AppDelegate delegate;
        AppSession session(delegate, true);
        auto& model = session.model();
        session.showLibrary();
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] { return model.ready.isDone() && model.itemList().size() == 1; }, std::chrono::seconds(30)));
        auto item = model.itemList().front();
        model.perform(qm::VMAction::start, item);
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] { return item->runner()->state() != qm::VMState::stopped || item->runner()->problem(); },
            std::chrono::seconds(30)));
        ASSERT_NE(item->runner()->displayMachine(), nullptr) << "the framework engine runs it";
        auto* window = SessionTesting::shownWindow(model, item);
        ASSERT_NE(window, nullptr);
        auto* content = window->content();
        ASSERT_EQ(content->stage().kind, qm::VMWindowStage::Kind::guestDisplay);
        auto* display = content->engineView();
        ASSERT_NE(display, nullptr);
        EXPECT_EQ(display->machine(), item->runner()->displayMachine());
        if (item->runner()->state() == qm::VMState::starting) {
            auto* cover = content->findChild<QLabel*>(QStringLiteral("coverTitle"));
            ASSERT_NE(cover, nullptr);
            EXPECT_EQ(cover->text(), QStringLiteral("Starting…"));
        }

        tarnwell::runEventsUntil(
            [&] { return item->runner()->state() == qm::VMState::running || item->runner()->problem(); },
            std::chrono::seconds(90));
        ASSERT_EQ(item->runner()->state(), qm::VMState::running)
            << (item->runner()->problem() ? item->runner()->problem()->message() : std::string());
        // The cover lifts off the same display: a cover's change doesn't reconnect it.
        EXPECT_EQ(content->stage(), (qm::VMWindowStage { qm::VMWindowStage::Kind::guestDisplay, std::nullopt }));
        EXPECT_EQ(content->engineView(), display);
        EXPECT_EQ(content->findChild<QWidget*>(QStringLiteral("coverTitle")), nullptr);

        // Past the emulator's own 640 by 480 notice, to the firmware's screen.
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] {
                auto* view = window->guestView();
                return view && view->frameSize() != QSize(640, 480)
                    && SessionTesting::nonBlackPixels(view->currentImage()) > 20;
            },
            std::chrono::seconds(150)));
        auto* view = window->guestView();
        EXPECT_EQ(view, display->display());
        EXPECT_TRUE(view->hasClient());

        // The firmware takes the window's keys beside the guest's virtio ones: Escape, pressed
        // while its logo shows, opens its setup menu, which fills the screen where the boot
        // screens are mostly black.
        auto menuShows = [&] {
            auto image = view->currentImage();
            return SessionTesting::nonBlackPixels(image) > (image.width() / 4) * (image.height() / 4) / 2;
        };
        auto nextEscape = std::chrono::steady_clock::now();
        EXPECT_TRUE(tarnwell::runEventsUntil(
            [&] {
                if (menuShows())
                    return true;
                if (std::chrono::steady_clock::now() >= nextEscape) {
                    for (auto type : { QEvent::KeyPress, QEvent::KeyRelease }) {
                        QKeyEvent escape(type, Qt::Key_Escape, Qt::NoModifier, 9, 0, 0);
                        QCoreApplication::sendEvent(view, &escape);
                    }
                    nextEscape += std::chrono::milliseconds(200);
                }
                return false;
            },
            std::chrono::seconds(60)))
            << "the firmware's setup menu never opened";
        auto frame = view->frameSize();

        // A key pressed in the view goes down to the guest and comes up again; typed keys too.
        QKeyEvent down(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 38, 0, 0, QStringLiteral("a"));
        QCoreApplication::sendEvent(view, &down);
        EXPECT_EQ(view->pressedKeys(), (std::set<uint16_t> { 0 }));
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, 38, 0, 0, QStringLiteral("a"));
        QCoreApplication::sendEvent(view, &up);
        EXPECT_TRUE(view->pressedKeys().empty());
        EXPECT_TRUE(window->canSendKeys());
        window->typeCombos({ qm::KeyCombo { { 3 }, 0 } });
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return view->pressedKeys().size() == 3; }, std::chrono::seconds(5)));
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return view->pressedKeys().empty(); }, std::chrono::seconds(5)));

        // The VM's Command/Control swap and ISO key fix rewrite the keys pressed in the display;
        // a key held while the setting changes comes up as it went down.
        auto keyEvent = [&](QEvent::Type type, Qt::Key key, quint32 x11Code) {
            QKeyEvent event(type, key, Qt::NoModifier, x11Code, 0, 0);
            QCoreApplication::sendEvent(view, &event);
        };
        auto setKeyboard = [&](std::optional<bool> swap, bool iso) {
            auto config = *item->config();
            auto options = config.keyboardOptions();
            options.swapCommandControl = swap;
            options.isoKeyFix = iso;
            config.setKeyboardOptions(options);
            item->saveConfig(config);
        };
        setKeyboard(true, true);
        keyEvent(QEvent::KeyPress, Qt::Key_Control, 37);
        keyEvent(QEvent::KeyPress, Qt::Key_QuoteLeft, 49);
        EXPECT_EQ(view->pressedKeys(), (std::set<uint16_t> { 10, 55 }));
        setKeyboard(std::nullopt, false);
        keyEvent(QEvent::KeyRelease, Qt::Key_QuoteLeft, 49);
        keyEvent(QEvent::KeyRelease, Qt::Key_Control, 37);
        EXPECT_TRUE(view->pressedKeys().empty());
        keyEvent(QEvent::KeyPress, Qt::Key_Control, 37);
        EXPECT_EQ(view->pressedKeys(), (std::set<uint16_t> { 59 }));
        keyEvent(QEvent::KeyRelease, Qt::Key_Control, 37);

        // The display takes the desktop's shortcuts while it has the keyboard; "Only in full
        // screen", chosen in the settings while the window is open, leaves them to the desktop
        // until the window fills the screen.
        window->activateWindow();
        view->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] { return view->hasFocus() && window->isActiveWindow(); }, std::chrono::seconds(5)));
        EXPECT_TRUE(view->isGrabbingKeyboard());
        InputSettingsView input(qm::Preferences::standard());
        auto* captureMode = input.findChild<QComboBox*>();
        ASSERT_NE(captureMode, nullptr);
        captureMode->setCurrentIndex(captureMode->findData(int(qm::KeyboardCaptureMode::fullScreenOnly)));
        EXPECT_TRUE(view->hasFocus());
        EXPECT_FALSE(view->isGrabbingKeyboard());
        window->showFullScreen();
        EXPECT_TRUE(view->isGrabbingKeyboard());
        window->showNormal();
        EXPECT_FALSE(view->isGrabbingKeyboard());
        EXPECT_FALSE(view->hasFocus());
        captureMode->setCurrentIndex(captureMode->findData(int(qm::KeyboardCaptureMode::whenFocused)));

        // A popup takes the keyboard and the pointer while it is up: the display lets its grab
        // go and takes it back when the popup closes.
        auto* items = window->deviceItems();
        ASSERT_NE(items, nullptr);
        window->activateWindow();
        view->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return view->isGrabbingKeyboard(); }, std::chrono::seconds(5)));
        items->toggleSharingPopover();
        ASSERT_NE(items->sharingPopover(), nullptr);
        EXPECT_FALSE(view->isGrabbingKeyboard());
        items->sharingPopover()->close();
        EXPECT_TRUE(tarnwell::runEventsUntil([&] { return view->isGrabbingKeyboard(); }, std::chrono::seconds(5)));

        // The window's Capture button saves the frame itself.
        EXPECT_TRUE(items->capture()->isEnabled());
        items->capture()->click();
        auto* service = VMWindowDeviceItems::captureService()();
        ASSERT_NE(service, nullptr);
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] { return SessionTesting::filesIn(captures, ".png").size() == 1 && !service->isCapturing(item->id()); },
            std::chrono::seconds(30)));
        QImage png(QString::fromStdString(SessionTesting::filesIn(captures, ".png")[0].string()));
        EXPECT_EQ(png.size(), frame);
        EXPECT_GT(SessionTesting::nonBlackPixels(png), 20);

        // The library's thumbnail comes from the same screen.
        model.services.captureThumbnailNow(item);
        ASSERT_TRUE(tarnwell::runEventsUntil([&] { return item->thumbnail() != nullptr; }, std::chrono::seconds(30)));
        EXPECT_GT(item->thumbnail()->width, 0);

        model.perform(qm::VMAction::forceStop, item);
        ASSERT_TRUE(tarnwell::runEventsUntil(
            [&] { return item->runner()->state() == qm::VMState::stopped; }, std::chrono::seconds(60)));
        EXPECT_EQ(content->stage().kind, qm::VMWindowStage::Kind::stopped);
        EXPECT_EQ(window->guestView(), nullptr);
    }

}
}
