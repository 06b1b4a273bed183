#include "Quillmoor/Shell/KeyboardShortcutsWindow.h"

#include "Platform/Core/Preferences.h"
#include "Quillmoor/Library/InspectorWidgets.h"
#include "Quillmoor/Shell/SettingsForm.h"
#include "Quillmoor/Shell/WindowFrame.h"
#include "QuillmoorKit/Shell/ShellPreferences.h"
#include "QuillmoorKit/VMWindow/ShortcutGroups.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/ScrolledPage.h"

#include <QCloseEvent>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace quillmoor {

namespace {

    QPointer<KeyboardShortcutsWindow>& shared()
    {
        static QPointer<KeyboardShortcutsWindow> window;
        return window;
    }

    qm::ReleaseShortcut storedRelease(const qm::Preferences& store)
    {
        return qm::ReleaseShortcuts::fromRawValue(store.stringValue(qm::ReleaseShortcuts::preferenceKey, ""))
            .value_or(qm::ReleaseShortcuts::defaultValue);
    }

    // The two stored values the first group follows, as one text to compare.
    std::string followed(const qm::Preferences& store)
    {
        auto switcher = store.value(qm::AppPreferences::switcherHotKeyKey);
        return store.stringValue(qm::ReleaseShortcuts::preferenceKey, "") + "\n"
            + (switcher ? switcher->dump() : std::string("none"));
    }

}

KeyboardShortcutsWindow::KeyboardShortcutsWindow(qm::Preferences& store, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint)
    , m_store(store)
{
    setWindowTitle(QStringLiteral("Keyboard Shortcuts"));
    WindowFrame::closesWithKeys(*this, true);
    setObjectName(QStringLiteral("keyboardShortcuts"));
    setFixedSize(contentSize);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* scroller = new QScrollArea(this);
    scroller->setObjectName(QStringLiteral("shortcutsScroller"));
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    tarnwell::scrollsPastControls(scroller);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(scroller);
    rebuild();
    // Settings change the two chords without telling anyone; a cheap look while shown keeps the
    // first group current.
    m_watch.setInterval(1000);
    connect(&m_watch, &QTimer::timeout, this, &KeyboardShortcutsWindow::refresh);
}

void KeyboardShortcutsWindow::refresh()
{
    if (followed(m_store) != m_shown)
        rebuild();
}

void KeyboardShortcutsWindow::rebuild()
{
    using namespace qm::KeyboardShortcutCatalog;
    m_shown = followed(m_store);
    auto release = storedRelease(m_store);
    std::vector<Group> all { alwaysOnTheMac(release, qm::AppPreferences::switcherHotKey(m_store)) };
    all.insert(all.end(), groups().begin(), groups().end());

    auto* page = new SettingsPage;
    page->setObjectName(QStringLiteral("shortcutsPage"));
    for (size_t index = 0; index < all.size(); ++index) {
        auto& group = all[index];
        auto title = QString::fromStdString(group.title);
        auto* section = new SettingsSection(page, title);
        section->setObjectName(title);
        for (auto& shortcut : group.shortcuts) {
            auto keys = QString::fromStdString(desktopKeys(shortcut.keys, mappingOf(group, shortcut)));
            auto* value
                = new KitLabel(keys, int(tarnwell::TarnwellType::Style::body), KitLabel::Tone::secondary, section);
            value->setObjectName(QString::fromStdString(shortcut.title));
            value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            value->setAccessibleName(keys);
            section->addRow(QString::fromStdString(shortcut.title), value);
        }
        if (index == 0)
            section->addFooter(QStringLiteral("While a VM has the keyboard, other shortcuts go to the VM. Press and "
                                              "release %1 to give the keyboard back to the computer.")
                                   .arg(QString::fromStdString(
                                       desktopKeys(qm::ReleaseShortcuts::glyphs(release), KeyMapping::guest))));
        page->addSection(section);
    }
    page->finish();
    auto* scroller = findChild<QScrollArea*>(QStringLiteral("shortcutsScroller"));
    int position = scroller->widget() ? scroller->verticalScrollBar()->value() : 0;
    delete scroller->takeWidget();
    scroller->setWidget(page);
    scroller->verticalScrollBar()->setValue(position);
    m_page = page;
}

void KeyboardShortcutsWindow::showWindow(qm::Preferences& store, const std::function<void()>& showDockIcon)
{
    if (showDockIcon)
        showDockIcon();
    auto& window = shared();
    if (!window)
        window = new KeyboardShortcutsWindow(store);
    window->show();
    window->raise();
    window->activateWindow();
}

KeyboardShortcutsWindow* KeyboardShortcutsWindow::existing()
{
    return shared();
}

bool KeyboardShortcutsWindow::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate)
        refresh();
    return QWidget::event(event);
}

void KeyboardShortcutsWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh();
    m_watch.start();
    if (!isWindow() || std::exchange(m_placed, true))
        return;
    // Centred the first time; a frame kept from an earlier run wins.
    WindowFrame::restoreOrCentre(*this, m_store, frameKey);
}

void KeyboardShortcutsWindow::hideEvent(QHideEvent* event)
{
    m_watch.stop();
    QWidget::hideEvent(event);
}

void KeyboardShortcutsWindow::closeEvent(QCloseEvent* event)
{
    WindowFrame::save(*this, m_store, frameKey);
    // Closed, it is hidden and kept for next time; a close it refused would stop Quit half-way.
    QWidget::closeEvent(event);
}

}
