/*
 * Draws what surrounds and covers a VM window's content: a coloured border, a capsule label, and a
 * dimming layer with the panel of a running operation. Border and layer follow the content's
 * geometry through event filters. A change in VMActivity calls refresh(), which looks up this VM's
 * entry and either builds or updates the panel, places it and fades the layer in, or fades it out
 * when the entry is gone. vanish() ends a fade-out by discarding the panel, so the pointers into
 * it are set only between buildPanel() and vanish().
 */
#include "Quillmoor/VMWindow/VMWindowChromeViews.h"

#include "Quillmoor/VMWindow/ActivitySpinner.h"
#include "QuillmoorKit/RemovableMedia/VMWindowChrome.h"
#include "QuillmoorKit/Runtime/VMActivity.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/SoftGlassWidgets.h"
#include "TarnwellUI/Widgets/SoftMotion.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

namespace quillmoor {

// The content must already have a parent widget: with none, the border would become a top-level
// window of its own. It starts explicitly hidden, so showing the parent does not bring it up
// before setColor() gets a colour.
ChromeBorder::ChromeBorder(QWidget* content)
    : QWidget(content->parentWidget())
    , m_content(content)
{
    setObjectName(QStringLiteral("chromeBorder"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAccessibleName(QString());
    content->installEventFilter(this);
    setGeometry(content->geometry());
    hide();
}

void ChromeBorder::setColor(std::optional<QColor> color)
{
    m_color = color;
    setVisible(color.has_value());
    raise();
    update();
}

bool ChromeBorder::eventFilter(QObject* watched, QEvent* event)
{
    // A sibling over the content, so nothing the content raises inside itself covers it.
    if (watched == m_content && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
        setGeometry(m_content->geometry());
        raise();
    }
    return QWidget::eventFilter(watched, event);
}

void ChromeBorder::paintEvent(QPaintEvent*)
{
    if (!m_color)
        return;
    QPainter painter(this);
    QPen pen(*m_color, lineWidth);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    // A pen is centred on the line it follows, so the rectangle moves in by half the width. With 3
    // the inset is 1.5 and the stroke covers 0 to 3 from each edge; drawn on rect() itself, its
    // outer half would be clipped.
    painter.drawRect(QRectF(rect()).adjusted(lineWidth / 2, lineWidth / 2, -lineWidth / 2, -lineWidth / 2));
}

DisposableBadge::DisposableBadge(QWidget* parent)
    : QLabel(QString::fromUtf8(qm::VMWindowChrome::badgeText), parent)
{
    setObjectName(QStringLiteral("disposableBadge"));
    setFont(tarnwell::TarnwellType::font(tarnwell::TarnwellType::Style::sectionLabel));
    setContentsMargins(8, 2, 8, 2);
    setToolTip(QString::fromUtf8(qm::VMWindowChrome::badgeHelp));
    setAccessibleName(QString::fromUtf8(qm::VMWindowChrome::badgeAccessibility));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void DisposableBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half of the 0.5 pen, so the outline stays inside the widget. A badge 20 high gives
    // a capsule of 19.5 and a corner radius of 9.75, which rounds the ends fully.
    QRectF capsule = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    QColor fill = orange();
    fill.setAlphaF(0.16);
    QColor outline = orange();
    outline.setAlphaF(0.3);
    painter.setBrush(fill);
    painter.setPen(QPen(outline, 0.5));
    painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    // The orange text whatever palette the window's theme hands down.
    painter.setPen(orange());
    painter.setFont(font());
    painter.drawText(contentsRect(), Qt::AlignCenter, text());
}

ActivityHUD::ActivityHUD(QWidget* content, qm::VMActivity& activity, qm::UUID vm)
    : QWidget(content->parentWidget())
    , m_content(content)
    , m_activity(activity)
    , m_vm(vm)
{
    setObjectName(QStringLiteral("activityHUD"));
    setAttribute(Qt::WA_NoSystemBackground);
    // Drawn in the dark scheme whatever the window's: its bar and Cancel sit on a dark panel.
    setPalette(tarnwell::buildPalette(tarnwell::currentTheme(), true, tarnwell::accentOf(content)));
    setProperty(tarnwell::forcedDarkProperty, true);
    content->installEventFilter(this);
    setGeometry(content->geometry());
    hide();
    tarnwell::motionEffectOf(this);
    m_fade.setEasingCurve(QEasingCurve::OutQuad);
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        if (auto* effect = tarnwell::motionEffectOf(this))
            effect->setOpacity(value.toDouble());
    });
    // Runs after a fade in either direction, so m_showing tells which one ended. stop() does not
    // emit finished, so a fade-out that a new operation interrupts leaves the panel alone.
    connect(&m_fade, &QVariantAnimation::finished, this, [this] {
        if (!m_showing)
            vanish();
    });
    m_progress.setEasingCurve(QEasingCurve::OutQuad);
    connect(&m_progress, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        if (m_bar)
            m_bar->setValue(value.toInt());
    });
    m_observation = m_activity.observe([this] { refresh(); });
    refresh();
}

bool ActivityHUD::eventFilter(QObject* watched, QEvent* event)
{
    auto type = event->type();
    if (watched == m_content && (type == QEvent::Resize || type == QEvent::Move))
        setGeometry(m_content->geometry());
    // A page the content puts up anew is laid out after it arrives.
    if (watched == m_content && (type == QEvent::ChildAdded || type == QEvent::ChildRemoved))
        QMetaObject::invokeMethod(this, &ActivityHUD::placePanel, Qt::QueuedConnection);
    // Placing the panel moves it, which comes back here as a Move. The second pass computes the
    // same spot from the panel's size and the HUD's rectangle, so nothing moves again and the loop
    // ends.
    bool moved = type == QEvent::Resize || type == QEvent::Move || type == QEvent::Show || type == QEvent::Hide;
    if (moved && ((m_panel && watched == m_panel) || (m_keptClear && watched == m_keptClear.data())))
        placePanel();
    return QWidget::eventFilter(watched, event);
}

void ActivityHUD::resizeEvent(QResizeEvent*)
{
    placePanel();
}

void ActivityHUD::placePanel()
{
    if (!m_panel)
        return;
    // Looked up at each placing, as the content may have swapped its page. A widget that was kept
    // clear before still has the filter, but eventFilter() ignores it because it no longer matches
    // m_keptClear.
    auto* keptClear = m_content->findChild<QWidget*>(QLatin1String(keptClearName));
    if (keptClear != m_keptClear.data()) {
        m_keptClear = keptClear;
        if (keptClear)
            keptClear->installEventFilter(this);
    }
    QRect placed = QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, m_panel->size(), rect());
    if (keptClear && keptClear->isVisibleTo(m_content)) {
        // The HUD lies exactly over the content, so the content's coordinates are its own.
        QRect avoid(keptClear->mapTo(m_content, QPoint(0, 0)), keptClear->size());
        // Short of room below, it keeps to the foot: over the button rather than the name.
        constexpr int margin = 16;
        // QRect::bottom() is the last row inside, hence the + 1. In a HUD 600 high, a panel 60
        // high starts centred at 270; against a widget in rows 200 to 399 it goes to min(399 + 1 +
        // 24, 600 - 16 - 60), which is 424.
        if (placed.intersects(avoid))
            placed.moveTop(std::min(avoid.bottom() + 1 + keptClearGap, height() - margin - placed.height()));
    }
    m_panel->move(placed.topLeft());
}

void ActivityHUD::buildPanel()
{
    // Nothing behind is blurred here, so the panel is opaque: a see-through one would let
    // the page's own text show through its title.
    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("activityPanel"));
    // The bar in the panel's own light-on-dark strokes: the style's white trough glares on it.
    panel->setStyleSheet(QStringLiteral("QFrame#activityPanel { background: rgb(36, 36, 40); border-radius: 18px;"
                                        " border: 1px solid rgba(255, 255, 255, 36); }"
                                        " QProgressBar { background: rgba(255, 255, 255, 46); border: none;"
                                        " border-radius: 3px; max-height: 6px; min-height: 6px; }"
                                        " QProgressBar::chunk { background: rgba(255, 255, 255, 217);"
                                        " border-radius: 3px; }"));
    auto* column = new QVBoxLayout(panel);
    // The panel keeps the size its contents ask for; the HUD only places it.
    column->setSizeConstraint(QLayout::SetFixedSize);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    m_bar = new QProgressBar(panel);
    m_bar->setObjectName(QStringLiteral("activityProgress"));
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    m_bar->setFixedWidth(barWidth);
    m_bar->hide();
    row->addWidget(m_bar, 0, Qt::AlignVCenter);
    m_spinner = new ActivitySpinner(16, panel);
    m_spinner->hide();
    row->addWidget(m_spinner, 0, Qt::AlignVCenter);
    m_title = new QLabel(panel);
    m_title->setObjectName(QStringLiteral("activityTitle"));
    auto font = tarnwell::TarnwellType::font(tarnwell::TarnwellType::Style::callout);
    font.setWeight(QFont::Medium);
    m_title->setFont(font);
    QPalette light = m_title->palette();
    light.setColor(QPalette::WindowText, Qt::white);
    m_title->setPalette(light);
    row->addWidget(m_title, 0, Qt::AlignVCenter);
    column->addLayout(row);
    auto* cancel
        = new tarnwell::SoftCapsuleButton(QStringLiteral("Cancel"), tarnwell::SoftCapsuleButton::Prominence::secondary,
            tarnwell::SoftCapsuleButton::Size::small, std::nullopt, panel);
    cancel->setObjectName(QStringLiteral("activityCancel"));
    // Sets the operation's flag; the panel stays until the operation ends.
    connect(cancel, &QAbstractButton::clicked, this, [this] { m_activity.cancel(m_vm); });
    column->addWidget(cancel, 0, Qt::AlignHCenter);
    m_cancel = cancel;
    panel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_panel = panel;
    panel->installEventFilter(this);
    // Gives the panel its size now; placePanel() centres by that size and would otherwise work
    // with one from before the layout ran.
    column->activate();
    placePanel();
    tarnwell::softAppear(panel, 0);
}

void ActivityHUD::showFraction(std::optional<double> fraction)
{
    // isHidden() reads the bar's own flag, so it answers rightly even while the HUD around it is
    // still hidden; isVisible() would be false then.
    bool hadBar = !m_bar->isHidden();
    m_bar->setVisible(fraction.has_value());
    m_spinner->setVisible(!fraction);
    if (!fraction) {
        m_progress.stop();
        return;
    }
    int target = int(std::clamp(*fraction, 0.0, 1.0) * 1000);
    // A bar that just came starts where the operation is.
    if (!hadBar || tarnwell::reduceMotion()) {
        m_progress.stop();
        m_bar->setValue(target);
        return;
    }
    // Where the bar is bound for, not where it is. refresh() also runs for other changes: with the
    // bar at 400 on its way to 500, another 0.5 leaves the ease alone, while 0.6 restarts it from
    // 400 towards 600.
    int heading = m_progress.state() == QAbstractAnimation::Running ? m_progress.endValue().toInt() : m_bar->value();
    if (target == heading)
        return;
    m_progress.stop();
    m_progress.setStartValue(m_bar->value());
    m_progress.setEndValue(target);
    m_progress.setDuration(changeMs);
    m_progress.start();
}

void ActivityHUD::refresh()
{
    auto found = m_activity.entries().find(m_vm);
    // The panel keeps its last title and progress while it fades out. If an operation begins
    // before the fade ends, m_panel is still set and the same panel is reused.
    if (found == m_activity.entries().end()) {
        fadeTo(false);
        return;
    }
    const auto& entry = found->second;
    if (!m_panel)
        buildPanel();
    showFraction(entry.fraction);
    m_title->setText(QString::fromStdString(entry.title));
    m_cancel->setVisible(entry.canCancel);
    // One element for screen readers, read again as it changes.
    m_panel->setAccessibleName(QString::fromStdString(entry.title));
    // Showing or hiding the bar, spinner or Cancel changes the size the panel needs. Activating
    // the layout applies it now, so that placePanel() centres the new size.
    m_panel->layout()->activate();
    placePanel();
    fadeTo(true);
    raise();
}

void ActivityHUD::fadeTo(bool showing)
{
    if (showing == m_showing)
        return;
    m_showing = showing;
    auto* effect = tarnwell::motionEffectOf(this);
    m_fade.stop();
    // Only a HUD coming from hidden starts at 0, set before show() so that it does not flash at
    // full strength. One caught on its way out keeps its opacity: stopped at 0.4, it fades from
    // 0.4 back to 1.
    if (showing && isHidden())
        effect->setOpacity(0);
    if (showing)
        show();
    // No animation runs here, so no finished signal will call vanish().
    if (tarnwell::reduceMotion()) {
        effect->setOpacity(showing ? 1 : 0);
        if (!showing)
            vanish();
        return;
    }
    m_fade.setStartValue(effect->opacity());
    m_fade.setEndValue(showing ? 1.0 : 0.0);
    m_fade.setDuration(changeMs);
    m_fade.start();
}

void ActivityHUD::vanish()
{
    hide();
    // The next operation gets a panel of its own, which appears anew. Deleted later: its Cancel
    // may be what ended the operation.
    if (m_panel) {
        m_panel->removeEventFilter(this);
        m_panel->hide();
        m_panel->deleteLater();
    }
    // The widgets live on until the deferred deletion. Their pointers are cleared now so that
    // refresh() builds afresh, and the progress animation, which may still be running, finds no
    // bar to set.
    m_panel = nullptr;
    m_bar = nullptr;
    m_spinner = nullptr;
    m_title = nullptr;
    m_cancel = nullptr;
}

void ActivityHUD::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, int(0.35 * 255)));
}

}
