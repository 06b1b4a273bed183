/*
 * Builds widgets filled with fixed sample data, so that the screenshot, keyboard and capture parts
 * can be shown without a running VM. Each sample function returns a widget without a parent, which
 * the caller owns. The two settings samples keep their state in function statics, so edits last
 * for the process and are seen by later calls.
 */
#include "Quillmoor/Samples/CaptureSamples.h"

#include "Platform/Core/Preferences.h"
#include "Quillmoor/Shell/ScreenshotPrivacySettings.h"
#include "Quillmoor/VMWindow/CaptureThumbnailPanel.h"
#include "Quillmoor/VMWindow/VMKeyboardSettingsSection.h"
#include "QuillmoorKit/Configuration/GuestOS.h"
#include "QuillmoorKit/Configuration/KeyboardOptions.h"
#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/VMWindow/KeyComboRecorder.h"
#include "QuillmoorKit/VMWindow/ThumbnailStore.h"

#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

namespace quillmoor {

namespace {

    // A settings page around a section: the window's own background and the tab's margins.
    QWidget* page(QWidget* section)
    {
        auto* frame = new QWidget;
        frame->setAutoFillBackground(true);
        auto* column = new QVBoxLayout(frame);
        column->setContentsMargins(20, 16, 20, 20);
        // The frame becomes the parent and deletes the section with itself.
        section->setParent(frame);
        column->addWidget(section);
        // Takes up the spare height, so the section stays at the top.
        column->addStretch(1);
        return frame;
    }

}

QWidget* sampleScreenshotPrivacySection(bool on)
{
    // Static, so the preferences outlive this call and the widgets made from them.
    static qm::MemoryPreferences preferences;
    auto& privacy = qm::ScreenshotPrivacy::shared(preferences);
    // Set on every call, since the preferences keep the value of an earlier one.
    privacy.setPrivateByDefault(on);
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);
    layout->addWidget(new ScreenshotPrivacySettingsSection(privacy, column));
    // The per-VM switch as a VM's settings show it, following the default.
    static qm::VMConfig config = [] {
        qm::VMSpec spec { "Work Desktop", qm::GuestOS::linux, qm::CPUArch::x86_64, 2, 4096, 64 };
        return qm::VMConfig(qm::UUID::random(), spec, qm::DisplaySettings { 1280, 800, 144 });
    }();
    // The lambdas need no capture because the configuration is static; a change replaces it in
    // memory.
    layout->addWidget(new VMScreenshotPrivacyToggle(
        privacy, [] { return config; }, [](const qm::VMConfig& changed) { config = changed; }, column));
    return page(column);
}

QWidget* sampleVMKeyboardSection()
{
    // Filled on the first call only, so a later section starts from the options as last edited.
    static qm::KeyboardOptions options = [] {
        qm::KeyboardOptions sample;
        sample.isoKeyFix = true;
        sample.customCombos = { qm::KeyCombo { { qm::HotKeyModifiers::control | qm::HotKeyModifiers::option }, 17 },
            qm::KeyCombo { { qm::HotKeyModifiers::control | qm::HotKeyModifiers::shift }, 53 } };
        return sample;
    }();
    return page(new VMKeyboardSettingsSection(
        qm::GuestOS::linux, [] { return options; }, [](const qm::KeyboardOptions& changed) { options = changed; }));
}

QWidget* sampleKeyComboRecorder(bool withProblem)
{
    auto* sheet = new KeyComboRecorderSheet(qm::GuestOS::linux, {}, [](const qm::KeyboardOptions&) {});
    // Turns the sheet from a window of its own into a plain widget that can sit inside another.
    sheet->setWindowFlags(Qt::Widget);
    sheet->setAutoFillBackground(true);
    if (withProblem) {
        // The recorder is started before it is given a key. The two samples hold the same
        // modifiers and differ only in the key, 117 or 17.
        sheet->recorder().start();
        sheet->recorder().keyDown({ qm::HotKeyModifiers::control | qm::HotKeyModifiers::option }, 117);
    } else {
        sheet->recorder().start();
        sheet->recorder().keyDown({ qm::HotKeyModifiers::control | qm::HotKeyModifiers::option }, 17);
    }
    // The key went straight to the recorder, so the sheet is brought up to date by hand.
    sheet->refresh();
    return sheet;
}

QWidget* sampleCaptureThumbnail(bool isMovie)
{
    QImage screen(1280, 800, QImage::Format_RGB32);
    QPainter painter(&screen);
    QLinearGradient sky(0, 0, 1280, 800);
    sky.setColorAt(0, QColor(64, 120, 190));
    sky.setColorAt(1, QColor(30, 60, 110));
    // Covers the whole image, whose pixels start out undefined.
    painter.fillRect(screen.rect(), sky);
    painter.fillRect(QRect(0, 0, 1280, 34), QColor(30, 30, 34));
    painter.setBrush(QColor(245, 245, 248));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(240, 160, 800, 480), 14, 14);
    // Ends painting before the image is handed to the panel.
    painter.end();
    auto* holder = new QWidget;
    holder->setAutoFillBackground(true);
    auto* panel = CaptureThumbnailPanel::show(
        isMovie ? "/tmp/Work Desktop 2026-12-17 at 21.04.10.mov" : "/tmp/Work Desktop 2026-12-17 at 21.04.10.png",
        screen, isMovie);
    panel->hoverChanged(isMovie);
    panel->setParent(holder);
    // Reparenting and changing the flags hide the panel, so it is shown again below. That call
    // names QWidget because the panel's own show hides the inherited one.
    panel->setWindowFlags(Qt::Widget);
    panel->move(16, 16);
    panel->QWidget::show();
    return holder;
}

}
