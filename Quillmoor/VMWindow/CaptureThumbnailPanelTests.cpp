/*
 * Drives the capture preview, the library watch, the capture service and two settings areas
 * through their widgets and callbacks. Each test first asks for the shared Qt application, because
 * widgets can't exist without one. Settings are handed over as lambdas on local variables, so a
 * test reads the effect of a click straight from those locals. Where a test replaces a
 * process-wide hook with a lambda that refers to its locals, it resets the hook at the end, since
 * a later call would reach dead variables.
 */
#include "Platform/Core/Preferences.h"
#include "Quillmoor/Samples/VMWindowSamples.h"
#include "Quillmoor/Shell/ScreenshotPrivacySettings.h"
#include "Quillmoor/VMWindow/CaptureService.h"
#include "Quillmoor/VMWindow/CaptureThumbnailPanel.h"
#include "Quillmoor/VMWindow/CaptureWiring.h"
#include "Quillmoor/VMWindow/VMKeyboardSettingsSection.h"
#include "QuillmoorKit/Configuration/GuestOS.h"
#include "QuillmoorKit/Configuration/KeyboardOptions.h"
#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/VMWindow/KeyComboRecorder.h"
#include "QuillmoorKit/VMWindow/ThumbnailStore.h"
#include "TarnwellUI/Testing/QtTestApplication.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

namespace quillmoor {
namespace {

    // Walks three previews through replacement, hovering and both buttons. The files needn't
    // exist: the panel takes its picture from the image and only the names from the paths, and the
    // replaced reveal hook just records what it is given.
    TEST(CaptureThumbnailPanel, OnePreviewThatStaysWhileHoveredAndGoesOnClose)
    {
        tarnwell::testApplication();
        std::vector<std::filesystem::path> revealed;
        auto savedReveal = CaptureThumbnailPanel::revealHook();
        CaptureThumbnailPanel::revealHook() = [&](const std::filesystem::path& path) { revealed.push_back(path); };

        QImage wide(2560, 1600, QImage::Format_RGB32);
        wide.fill(QColor(40, 90, 160));
        auto* first = CaptureThumbnailPanel::show("/tmp/First.png", wide, false);
        // The longer side becomes 220 and the other follows the aspect: 1600 * 220 / 2560 = 137.5,
        // rounded up to 138. The tall image below gives 1000 * 220 / 2000 = 110.
        EXPECT_EQ(first->size(), QSize(220, 138));
        EXPECT_TRUE(first->dismissScheduled());
        EXPECT_EQ(first->accessibleName(), QStringLiteral("Screenshot First.png"));
        EXPECT_EQ(first->toolTip(), QStringLiteral("First.png"));

        QImage tall(1000, 2000, QImage::Format_RGB32);
        tall.fill(Qt::darkGreen);
        // Showing the second preview dismisses the first, so `first` must not be used from here
        // on.
        auto* second = CaptureThumbnailPanel::show("/tmp/Second.mov", tall, true);
        EXPECT_EQ(CaptureThumbnailPanel::current(), second);
        EXPECT_EQ(second->size(), QSize(110, 220));
        EXPECT_TRUE(second->isMovie());

        // The buttons show only under the pointer; resting there keeps the preview.
        EXPECT_FALSE(second->revealButton()->isVisibleTo(second));
        // Called directly, which stands for the pointer entering without needing a real one.
        second->hoverChanged(true);
        EXPECT_TRUE(second->revealButton()->isVisibleTo(second));
        EXPECT_FALSE(second->dismissScheduled());
        second->hoverChanged(false);
        EXPECT_TRUE(second->dismissScheduled());
        second->hoverChanged(true);
        // click() runs the handler before it returns, so both the recorded path and the cleared
        // current() can be checked at once.
        second->revealButton()->click();
        EXPECT_EQ(revealed, (std::vector<std::filesystem::path> { "/tmp/Second.mov" }));
        EXPECT_EQ(CaptureThumbnailPanel::current(), nullptr);

        CaptureThumbnailPanel::show("/tmp/Third.png", wide, false)->closeButton()->click();
        EXPECT_EQ(CaptureThumbnailPanel::current(), nullptr);
        // The three dismissed panels are only queued for deletion and no event loop runs here, so
        // the queue is flushed by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        CaptureThumbnailPanel::revealHook() = savedReveal;
    }

    // The library's pictures are refreshed each time a library window comes into view, and for no
    // other window or inner view.
    TEST(LibraryViewWatch, TellsWhenALibraryWindowComesIntoView)
    {
        tarnwell::testApplication();
        int told = 0;
        LibraryViewWatch watch([&] { ++told; });
        QWidget library;
        library.setObjectName(QStringLiteral("library"));
        auto* content = new QWidget(&library);
        // The name starts with "library" too, but this is a child widget and not a window, so the
        // watch must pass over it. The other window fails on its name instead.
        content->setObjectName(QStringLiteral("libraryContent"));
        QWidget other;
        other.setObjectName(QStringLiteral("QuillmoorVM-1"));
        // `told` is the running total expected after the step, not the step's own calls. Showing
        // and activating in one step still counts once, because the first event already marks the
        // window as in view. Putting another window in front adds nothing but clears that mark,
        // which is why the next activation raises the total from 1 to 2.
        struct Step {
            const char* what;
            std::function<void()> act;
            int told;
        } steps[] {
            { "shown and made active", [&] { library.show(), library.activateWindow(); }, 1 },
            { "an inner view shown", [&] { content->hide(), content->show(); }, 1 },
            { "another window in front", [&] { other.show(), other.activateWindow(); }, 1 },
            { "made active again", [&] { library.activateWindow(); }, 2 },
            { "minimised", [&] { library.showMinimized(); }, 2 },
            { "brought back", [&] { library.showNormal(), library.activateWindow(); }, 3 },
            { "hidden", [&] { library.hide(); }, 3 },
            { "shown again", [&] { library.show(); }, 4 },
        };
        // The watch reports through a queued call, so the events have to be processed before the
        // total is compared. The steps build on each other and can't be reordered.
        for (auto& step : steps) {
            step.act();
            for (int i = 0; i < 3; ++i)
                QCoreApplication::processEvents();
            EXPECT_EQ(told, step.told) << step.what;
        }
    }

    // The window lookup returns null for the VM, so the start has to fail with one problem.
    TEST(CaptureService, ARecordingNeedsAShowingDisplay)
    {
        tarnwell::testApplication();
        FixedWindowHost host;
        qm::MemoryPreferences preferences;
        auto item = sampleVMItem(QStringLiteral("Film"));
        CaptureService captures([](const qm::UUID&) { return nullptr; }, host, preferences);
        captures.startRecording(item);
        // An ASSERT, because the next lines read element 0 and would run past an empty list.
        ASSERT_EQ(host.prompts.problems.size(), 1u);
        EXPECT_EQ(host.prompts.problems[0].problem.title(), "Couldn't Start Recording");
        EXPECT_EQ(host.prompts.problems[0].problem.message(), "Open the VM's window and start it first.");
        // A failed start must leave no recorder, no capturing mark and no start time behind, or
        // the VM would look busy from then on.
        EXPECT_FALSE(captures.isRecording(item->id()));
        EXPECT_FALSE(captures.isCapturing(item->id()));
        EXPECT_FALSE(captures.recordingStartedAt(item->id()));
        // Stopping what doesn't run does nothing.
        captures.stopRecording(item);
        captures.stopRecordingIfStopped(item);
        EXPECT_EQ(host.prompts.problems.size(), 1u);
    }

    // A VM's own setting has three states: true, false, or no value, which follows the default.
    // The switch stores a value only where it differs from the default, so the same click stores
    // or removes depending on the section's state.
    TEST(ScreenshotPrivacySettings, TheDefaultAndAVMsOwnSwitch)
    {
        tarnwell::testApplication();
        qm::MemoryPreferences preferences;
        qm::ScreenshotPrivacy privacy(preferences);
        ScreenshotPrivacySettingsSection section(privacy);
        qm::VMSpec spec { "Work", qm::GuestOS::linux, qm::CPUArch::x86_64, 2, 2048, 20 };
        qm::VMConfig config(qm::UUID::random(), spec, qm::DisplaySettings { 1280, 800, 144 });
        VMScreenshotPrivacyToggle own(
            privacy, [&] { return config; }, [&](const qm::VMConfig& changed) { config = changed; });
        EXPECT_FALSE(section.toggle()->isChecked());
        EXPECT_FALSE(own.toggle()->isChecked());
        // Default off: on stores true, off again removes the key.
        own.toggle()->setChecked(true);
        EXPECT_EQ(config.privateScreenshots(), true);
        own.toggle()->setChecked(false);
        EXPECT_EQ(config.privateScreenshots(), std::nullopt);
        // Default on: the VM shows private without a key; off stores false, on removes it.
        section.toggle()->setChecked(true);
        EXPECT_TRUE(privacy.privateByDefault());
        EXPECT_TRUE(preferences.boolValue(qm::ScreenshotPrivacy::key, false));
        // Nothing touched the VM's switch since the default changed, so it has to follow that
        // change by itself.
        EXPECT_TRUE(own.toggle()->isChecked());
        own.toggle()->setChecked(false);
        EXPECT_EQ(config.privateScreenshots(), false);
        own.toggle()->setChecked(true);
        EXPECT_EQ(config.privateScreenshots(), std::nullopt);
    }

    TEST(VMKeyboardSettingsSection, SwapRowsAndTheRecorderSheet)
    {
        tarnwell::testApplication();
        qm::KeyboardOptions options;
        options.customCombos = { qm::KeyCombo { { qm::HotKeyModifiers::control | qm::HotKeyModifiers::option }, 17 } };
        int writes = 0;
        VMKeyboardSettingsSection section(
            qm::GuestOS::linux, [&] { return options; },
            [&](const qm::KeyboardOptions& changed) {
                options = changed;
                ++writes;
            });
        EXPECT_FALSE(section.swapToggle()->isChecked());
        section.swapToggle()->setChecked(true);
        // Like the privacy switch, off is kept as no value rather than false. Each change of the
        // checkbox makes one write, hence 2 in total.
        EXPECT_EQ(options.swapCommandControl, true);
        section.swapToggle()->setChecked(false);
        EXPECT_EQ(options.swapCommandControl, std::nullopt);
        EXPECT_EQ(writes, 2);

        // A row per entry, with its Remove button.
        auto* remove = section.findChild<QToolButton*>();
        ASSERT_NE(remove, nullptr);
        EXPECT_EQ(remove->accessibleName(), QStringLiteral("Remove Ctrl Alt T"));
        // The entry's removal may rebuild the rows, so `remove` isn't used after the click.
        remove->click();
        EXPECT_TRUE(options.customCombos.empty());

        // The sheet records from the moment it shows; the keys never reach anything else.
        int suspended = 0, resumed = 0;
        // The first callback runs when recording starts and the second when it ends, so the two
        // counters must match once the sheet is done.
        KeyComboRecorderSheet::switcherHotKey() = { [&] { ++suspended; }, [&] { ++resumed; } };
        auto* sheet = section.addKeys();
        EXPECT_TRUE(sheet->recorder().recording());
        EXPECT_EQ(suspended, 1);
        EXPECT_EQ(sheet->field()->text(), QStringLiteral("Press Keys…"));
        auto send = [&](QEvent::Type type, int key, Qt::KeyboardModifiers modifiers, quint32 x11) {
            QKeyEvent event(type, key, modifiers, x11, 0, 0);
            QCoreApplication::sendEvent(sheet, &event);
        };
        // The modifiers are those held before the key goes down, so Control's own press carries
        // none and Alt's carries Control.
        send(QEvent::KeyPress, Qt::Key_Control, Qt::NoModifier, 37);
        EXPECT_EQ(sheet->field()->text(), QStringLiteral("⌃"));
        send(QEvent::KeyPress, Qt::Key_Alt, Qt::ControlModifier, 64);
        // A key that isn't a modifier completes the combination and ends the recording. The custom
        // list is empty by now, so the note shows that this one is refused as an entry Send Keys
        // has anyway.
        send(QEvent::KeyPress, Qt::Key_Delete, Qt::ControlModifier | Qt::AltModifier, 119);
        EXPECT_FALSE(sheet->recorder().recording());
        EXPECT_EQ(resumed, 1);
        EXPECT_EQ(sheet->note()->text(), QStringLiteral("Already in Send Keys."));
        EXPECT_FALSE(sheet->addButton()->isEnabled());
        // Clicking the field starts a second recording, which brings `suspended` to 2.
        sheet->field()->click();
        send(QEvent::KeyPress, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier, 28);
        EXPECT_TRUE(sheet->addButton()->isEnabled());
        sheet->addButton()->click();
        ASSERT_EQ(options.customCombos.size(), 1u);
        // The key was sent with X11 code 28 and is stored as 17, the code that the row at the
        // start showed as T.
        EXPECT_EQ(options.customCombos[0].keyCode, 17);
        EXPECT_EQ(suspended, 2);
        EXPECT_EQ(resumed, 2);
        KeyComboRecorderSheet::switcherHotKey() = {};
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

}
}
