/*
 * Shows the application's icon in the system tray and keeps its menu and tool tip in step with the
 * VMs. The menu is made once and outlives each tray icon; its entries are built anew from the
 * callbacks in `m_sources` whenever it opens, when its palette changes, and on a refresh while it
 * is open. Icon and tool tip are redrawn only when the active count or the pending update differs
 * from what is shown. A chosen entry goes back out through `m_sources.perform`.
 */
#include "Quillmoor/Shell/StatusMenuController.h"

#include "Quillmoor/Shell/AppColors.h"
#include "QuillmoorKit/Control/DockPresence.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Theme/TarnwellSymbol.h"
#include "TarnwellUI/Theme/TarnwellUpdateBadge.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QSystemTrayIcon>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace quillmoor {

namespace {

    QString text(const std::string& value)
    {
        return QString::fromStdString(value);
    }

    constexpr std::chrono::seconds trayWatchInterval { 2 };

}

StatusMenuController::StatusMenuController(Sources sources, QObject* parent)
    : QObject(parent)
    , m_sources(std::move(sources))
    , m_menu(new QMenu)
{
    m_menuAlive = m_menu;
    m_menu->setObjectName(QStringLiteral("statusMenu"));
    // Set while the menu is open, so that `refreshIcon` rebuilds a menu somebody is looking at; a
    // closed one can wait, as it is filled on opening.
    connect(m_menu, &QMenu::aboutToShow, this, [this] {
        m_isMenuOpen = true;
        rebuildMenu();
    });
    connect(m_menu, &QMenu::aboutToHide, this, [this] { m_isMenuOpen = false; });
    m_menu->installEventFilter(this);
}

bool StatusMenuController::eventFilter(QObject* watched, QEvent* event)
{
    // The dots are drawn for the menu's own look; a new look draws them again.
    if (watched == m_menu && event->type() == QEvent::PaletteChange && !m_menu->isEmpty())
        rebuildMenu();
    // The event goes on to the menu, which needs the new palette itself.
    return false;
}

StatusMenuController::~StatusMenuController()
{
    // The tray icon goes first, since it uses the menu as its context menu. The menu was made
    // without a parent and has to be deleted here.
    delete m_tray;
    if (m_menuAlive)
        delete m_menu;
}

QIcon StatusMenuController::statusDot(qm::VMStatus::Tone tone, bool dark)
{
    QIcon icon;
    // Pixmaps of 8 and 16 pixels, both drawn in the same 8 points through the device pixel ratio.
    // A tone of `none` gives a ring instead of a filled dot.
    for (int scale : { 1, 2 }) {
        QPixmap pixmap(8 * scale, 8 * scale);
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        auto color = AppColors::toneColor(tone, dark);
        if (tone == qm::VMStatus::Tone::none) {
            painter.setPen(QPen(color, 1));
            painter.drawEllipse(QRectF(1.5, 1.5, 5, 5));
        } else {
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
            painter.drawEllipse(QRectF(0.5, 0.5, 7, 7));
        }
        // The painter must let go of the pixmap before the icon takes it.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// Draws the glyph once for each size, recolours a copy of it as a light silhouette, stamps that
// around the centre and puts the glyph on top.
QIcon StatusMenuController::packageIcon(int activeCount, bool pendingUpdate)
{
    // The tray can't tell the panel's colour, and it needn't follow the application's theme: a dark
    // glyph inside a light outline reads on light and dark panels alike.
    QIcon icon;
    const QColor ink(0x1D, 0x1D, 0x1F);
    const QColor halo(0xF5, 0xF5, 0xF7);
    for (int size : { 16, 22, 24, 32, 48 }) {
        // Drawn in the points of a 16-point icon, so that the badge keeps its size against the symbol.
        QPixmap glyph(size, size);
        glyph.setDevicePixelRatio(size / 16.0);
        glyph.fill(Qt::transparent);
        {
            QPainter painter(&glyph);
            painter.setRenderHint(QPainter::Antialiasing);
            // The last argument turns pixels into points: at 48 pixels, 48/14 is about 3.4 pixels,
            // which times 16/48 makes about 1.14 points.
            tarnwell::paintSymbol(painter, QString::fromStdString(qm::DockPresence::symbolName(activeCount)),
                QRectF(2.5, 2.5, 11, 11), ink, std::max(1.0, size / 14.0) * 16.0 / size);
        }
        // The badge takes the symbol's ink: the desktop doesn't colour a mask image itself.
        if (pendingUpdate)
            glyph = tarnwell::TarnwellUpdateBadge::badged(glyph, ink);
        // From here on the work is in pixels. With its ratio of 2 kept, a glyph of 32 pixels would
        // be drawn only 16 wide into the pixmap below.
        glyph.setDevicePixelRatio(1);
        QImage silhouette = glyph.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        {
            QPainter painter(&silhouette);
            // SourceIn keeps the transparency of what is there and replaces its colour, so the
            // fill takes the glyph's shape, soft edges included.
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(silhouette.rect(), halo);
        }
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        {
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            // The glyph's shape spread by about a point on every side, under the glyph.
            qreal spread = std::max(1.0, size / 16.0);
            // 16 steps of 22.5 degrees go once round the circle; at 32 pixels each copy lies 2
            // pixels from the centre.
            for (int step = 0; step < 16; ++step) {
                qreal angle = step * M_PI / 8;
                painter.drawImage(QPointF(spread * std::cos(angle), spread * std::sin(angle)), silhouette);
            }
            painter.drawPixmap(0, 0, glyph);
        }
        icon.addPixmap(pixmap);
    }
    return icon;
}

bool StatusMenuController::desktopHasTray()
{
    // A `trayAvailable` that is set decides in place of the toolkit's own answer.
    return trayAvailable ? trayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
}

void StatusMenuController::setVisible(bool visible)
{
    bool available = desktopHasTray();
    // A panel may start after the application, or restart: its tray is looked for until it is there.
    if (visible && !available && !m_tray) {
        // One timer, made on first need and used again. Each tick repeats the whole request, so
        // the watch ends by itself once a tray is found, and also when the icon is no longer
        // wanted.
        if (!m_trayWatch) {
            m_trayWatch = new QTimer(this);
            m_trayWatch->setInterval(trayWatchInterval);
            connect(m_trayWatch, &QTimer::timeout, this, [this] { setVisible(true); });
        }
        m_trayWatch->start();
        return;
    }
    if (m_trayWatch)
        m_trayWatch->stop();
    if (visible && available) {
        // Already shown: asking again changes nothing and reports nothing.
        if (m_tray)
            return;
        m_tray = new QSystemTrayIcon(this);
        m_tray->setContextMenu(m_menu);
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // A plain click on trays that don't open the menu themselves.
            if (reason == QSystemTrayIcon::Trigger && !m_menu->isVisible())
                m_menu->popup(QCursor::pos());
        });
        // No count equals -1, so the new tray icon gets its picture and tool tip even if the
        // active count hasn't changed since the last one.
        m_shownActiveCount = -1;
        refreshIcon(m_activeCount);
        m_tray->show();
    } else if (m_tray) {
        m_tray->hide();
        // The menu is taken off before the icon is deleted, because it is kept for the next one.
        m_tray->setContextMenu(nullptr);
        delete m_tray;
        m_tray = nullptr;
    } else {
        return;
    }
    if (visibilityChanged)
        visibilityChanged();
}

void StatusMenuController::setPendingUpdate(bool pending)
{
    m_hasPendingUpdate = pending;
    refreshIcon(m_activeCount);
}

void StatusMenuController::refreshIcon(int activeCount)
{
    // Remembered even without a tray icon, so that one made later starts with the current count.
    m_activeCount = activeCount;
    if (!m_tray)
        return;
    if (activeCount != m_shownActiveCount || m_hasPendingUpdate != m_shownPendingUpdate) {
        m_shownActiveCount = activeCount;
        m_shownPendingUpdate = m_hasPendingUpdate;
        m_tray->setIcon(packageIcon(activeCount, m_hasPendingUpdate));
        m_toolTip = text(qm::DockPresence::runningLabel(activeCount));
        if (m_hasPendingUpdate)
            m_toolTip += QStringLiteral(", update available");
        m_tray->setToolTip(m_toolTip);
    }
    // Outside the comparison above: a VM's entry can change while the active count stays the same.
    if (m_isMenuOpen)
        rebuildMenu();
}

void StatusMenuController::rebuildMenu()
{
    m_menu->clear();
    // Callbacks that aren't set count as no VMs and a default context.
    auto items = qm::StatusMenu::build(m_sources.vms ? m_sources.vms() : std::vector<qm::StatusMenu::VMFacts> {},
        m_sources.context ? m_sources.context() : qm::StatusMenu::Context {});
    // The toolkit has no alternate items: the "… in Background" items replace theirs when Alt is
    // held as the menu opens.
    bool alternates = QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier);
    // The VMs' entries (or "No VMs") end where the first separator after them stands.
    auto firstVM = std::find_if(items.begin(), items.end(),
        [](const qm::StatusMenu::Item& item) { return item.vm || item.command == qm::StatusMenu::Command::none; });
    // For entries A, B, separator, C, the first part is A and B; the additions follow, then the
    // separator and C. Without a VM entry or a separator after it, the menu is filled in one go
    // and nothing is added.
    auto end = std::find_if(firstVM, items.end(), [](const qm::StatusMenu::Item& item) { return item.separator; });
    if (firstVM != items.end() && end != items.end() && m_sources.addAfterVMs) {
        fill(m_menu, { items.begin(), end }, alternates);
        m_sources.addAfterVMs(m_menu);
        fill(m_menu, { end, items.end() }, alternates);
        return;
    }
    fill(m_menu, items, alternates);
}

// Adds the items in order and calls itself for submenus, passing `alternates` on, so that the
// whole menu reflects one reading of the Alt key.
void StatusMenuController::fill(QMenu* menu, const std::vector<qm::StatusMenu::Item>& items, bool alternates)
{
    bool dark = tarnwell::isDark(menu);
    for (size_t i = 0; i < items.size(); ++i) {
        auto& item = items[i];
        if (item.separator) {
            menu->addSeparator();
            continue;
        }
        // An alternate directly follows the item it replaces, and one of the two is shown: the
        // first without Alt, the second with it. Other items are unaffected.
        bool replacedByNext = i + 1 < items.size() && items[i + 1].alternate;
        if ((item.alternate && !alternates) || (replacedByNext && alternates))
            continue;
        if (item.command == qm::StatusMenu::Command::help) {
            auto* help = menu->addMenu(text(item.title));
            if (m_sources.fillHelp)
                m_sources.fillHelp(help);
            // An empty help menu stays visible but can't be opened.
            help->setEnabled(!help->isEmpty());
            continue;
        }
        if (!item.submenu.empty()) {
            auto* submenu = menu->addMenu(text(item.title));
            if (item.tone)
                submenu->setIcon(statusDot(*item.tone, dark));
            submenu->setToolTip(text(item.toolTip));
            submenu->setToolTipsVisible(true);
            submenu->menuAction()->setToolTip(text(item.toolTip));
            fill(submenu, item.submenu, alternates);
            continue;
        }
        auto* action = menu->addAction(text(item.title));
        // An item without a command is a mere label and is greyed out, whatever its `enabled`
        // says.
        action->setEnabled(item.enabled && item.command != qm::StatusMenu::Command::none);
        // The background switch is checkable even when off, so that it reads as a switch; another
        // item becomes checkable only while it is checked.
        if (item.checked || item.command == qm::StatusMenu::Command::toggleBackground) {
            action->setCheckable(true);
            action->setChecked(item.checked);
        }
        // A tray menu takes no keys: the application's windows carry the shortcuts, so none is shown.
        connect(action, &QAction::triggered, this, [this, command = item.command, vm = item.vm] {
            // Command and VM were captured by value: the items belong to `rebuildMenu` and are
            // gone by the time an entry is clicked.
            if (m_sources.perform)
                m_sources.perform(command, vm);
        });
    }
}

}
