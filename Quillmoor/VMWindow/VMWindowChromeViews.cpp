#include "Quillmoor/VMWindow/VMWindowChromeViews.h"

#include "Quillmoor/VMWindow/ActivitySpinner.h"
#include "QuillmoorKit/RemovableMedia/VMWindowChrome.h"
#include "QuillmoorKit/Runtime/VMActivity.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/SoftGlassWidgets.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QVBoxLayout>

namespace quillmoor {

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
    content->installEventFilter(this);
    setGeometry(content->geometry());
    auto* center = new QVBoxLayout(this);
    center->setAlignment(Qt::AlignCenter);
    m_observation = m_activity.observe([this] { refresh(); });
    refresh();
}

bool ActivityHUD::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_content && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        setGeometry(m_content->geometry());
    return QWidget::eventFilter(watched, event);
}

void ActivityHUD::refresh()
{
    delete m_panel;
    m_panel = nullptr;
    auto found = m_activity.entries().find(m_vm);
    if (found == m_activity.entries().end()) {
        hide();
        return;
    }
    auto& entry = found->second;
    // Nothing behind is blurred here, so the panel is opaque: a see-through one would let
    // the page's own text show through its title.
    auto* panel = new QFrame;
    panel->setObjectName(QStringLiteral("activityPanel"));
    panel->setStyleSheet(QStringLiteral("QFrame#activityPanel { background: rgb(36, 36, 40); border-radius: 18px;"
                                        " border: 1px solid rgba(255, 255, 255, 36); }"));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    if (entry.fraction) {
        auto* bar = new QProgressBar;
        bar->setObjectName(QStringLiteral("activityProgress"));
        bar->setRange(0, 1000);
        bar->setValue(int(std::clamp(*entry.fraction, 0.0, 1.0) * 1000));
        bar->setTextVisible(false);
        bar->setFixedWidth(barWidth);
        row->addWidget(bar, 0, Qt::AlignVCenter);
    } else {
        row->addWidget(new ActivitySpinner(16), 0, Qt::AlignVCenter);
    }
    auto* title = new QLabel(QString::fromStdString(entry.title));
    title->setObjectName(QStringLiteral("activityTitle"));
    auto font = tarnwell::TarnwellType::font(tarnwell::TarnwellType::Style::callout);
    font.setWeight(QFont::Medium);
    title->setFont(font);
    QPalette light = title->palette();
    light.setColor(QPalette::WindowText, Qt::white);
    title->setPalette(light);
    row->addWidget(title, 0, Qt::AlignVCenter);
    column->addLayout(row);
    if (entry.canCancel) {
        auto* cancel = new tarnwell::SoftCapsuleButton(QStringLiteral("Cancel"),
            tarnwell::SoftCapsuleButton::Prominence::secondary, tarnwell::SoftCapsuleButton::Size::small);
        cancel->setObjectName(QStringLiteral("activityCancel"));
        // Sets the operation's flag; the panel stays until the operation ends.
        connect(cancel, &QAbstractButton::clicked, this, [this] { m_activity.cancel(m_vm); });
        column->addWidget(cancel, 0, Qt::AlignHCenter);
    }
    // One element for screen readers, read again as it changes.
    panel->setAccessibleName(QString::fromStdString(entry.title));
    panel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    static_cast<QVBoxLayout*>(layout())->addWidget(panel, 0, Qt::AlignCenter);
    m_panel = panel;
    show();
    raise();
}

void ActivityHUD::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, int(0.35 * 255)));
}

}
