#include "Quillmoor/Shell/InputSettingsView.h"

#include "Platform/Core/Preferences.h"
#include "Quillmoor/Shell/SettingsForm.h"
#include "Quillmoor/Shell/ShellSettingsSections.h"
#include "QuillmoorKit/VMWindow/InputPreferences.h"
#include "QuillmoorKit/VMWindow/ShortcutGroups.h"

#include <QCheckBox>
#include <QComboBox>
#include <QVBoxLayout>

namespace quillmoor {

InputSettingsView::InputSettingsView(qm::Preferences& store, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* page = new SettingsPage(this);
    column->addWidget(page);

    auto* keyboard = new SettingsSection(page, QStringLiteral("Keyboard"));
    auto* capture = new QComboBox(keyboard);
    for (auto mode : qm::KeyboardCaptureModes::all())
        capture->addItem(QString::fromStdString(qm::KeyboardCaptureModes::title(mode)), int(mode));
    capture->setCurrentIndex(capture->findData(int(qm::AppPreferences::captureMode(store))));
    keyboard->addRow(QStringLiteral("Capture keyboard"), capture);

    auto* release = new QComboBox(keyboard);
    for (auto shortcut : qm::ReleaseShortcuts::all()) {
        release->addItem(QString::fromStdString(qm::KeyboardShortcutCatalog::desktopKeys(
                             qm::ReleaseShortcuts::glyphs(shortcut), qm::KeyboardShortcutCatalog::KeyMapping::guest)),
            int(shortcut));
        release->setItemData(release->count() - 1, QString::fromStdString(qm::ReleaseShortcuts::spokenName(shortcut)),
            Qt::AccessibleTextRole);
    }
    release->setCurrentIndex(release->findData(int(qm::AppPreferences::releaseShortcut(store))));
    keyboard->addRow(
        QStringLiteral("Release keyboard"), QStringLiteral("Press and let go, with no other key."), release);
    auto* fullScreenNote = keyboard->addFooter(QStringLiteral(
        "In a window, click the VM to type. Alt+Tab and other system shortcuts stay with the computer."));
    auto showNote = [fullScreenNote, capture] {
        fullScreenNote->setVisible(
            qm::KeyboardCaptureMode(capture->currentData().toInt()) == qm::KeyboardCaptureMode::fullScreenOnly);
    };
    showNote();
    connect(capture, &QComboBox::currentIndexChanged, this, [this, capture, showNote](int index) {
        auto mode = qm::KeyboardCaptureMode(capture->itemData(index).toInt());
        write(qm::KeyboardCaptureModes::preferenceKey, qm::KeyboardCaptureModes::rawValue(mode));
        showNote();
    });
    connect(release, &QComboBox::currentIndexChanged, this, [this, release](int index) {
        auto shortcut = qm::ReleaseShortcut(release->itemData(index).toInt());
        write(qm::ReleaseShortcuts::preferenceKey, qm::ReleaseShortcuts::rawValue(shortcut));
    });
    page->addSection(keyboard);

    auto toggle = [this](SettingsSection* section, const QString& title, const char* key) {
        auto* box = new QCheckBox(title, section);
        box->setChecked(m_store.boolValue(key, false));
        connect(box, &QCheckBox::toggled, this, [this, key](bool on) { write(key, on); });
        section->addRow(QString(), box);
        return box;
    };
    auto* pointer = new SettingsSection(page, QStringLiteral("Pointer"));
    toggle(pointer, QStringLiteral("Don't pass the first click to the VM"), qm::AppPreferences::ignoresFirstClickKey);
    toggle(pointer, QStringLiteral("Invert scrolling"), qm::AppPreferences::invertsScrollingKey);
    toggle(pointer, QStringLiteral("Ctrl-click is a right-click"), qm::AppPreferences::controlClickIsRightClickKey)
        ->setAccessibleName(QStringLiteral("Control-click is a right-click"));
    pointer->addFooter(QStringLiteral("Scrolling and Ctrl-click apply to Linux and Windows VMs."));
    page->addSection(pointer);

    auto* console = new SettingsSection(page, QStringLiteral("Console"));
    toggle(console, QStringLiteral("Use Alt as Meta"), optionIsMetaKey);
    page->addSection(console);
    page->finish();
}

void InputSettingsView::write(const std::string& key, qm::Json value)
{
    m_store.setValue(key, std::move(value));
    if (auto& apply = ShellSettingsHooks::shared().applyInputChange)
        apply();
}

}
