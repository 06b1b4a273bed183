#include "Quillmoor/VMWindow/VMWindowChromeViews.h"

#include "QuillmoorKit/RemovableMedia/VMWindowChrome.h"
#include "TarnwellUI/Tokens/TarnwellType.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace quillmoor {

ChromeBorder::ChromeBorder(QWidget* content)
    : QWidget(content)
{
    setObjectName(QStringLiteral("chromeBorder"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAccessibleName(QString());
    content->installEventFilter(this);
    setGeometry(content->rect());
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
    // Follows the content's size and stays above the views it adds later.
    if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded)) {
        setGeometry(parentWidget()->rect());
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
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, orange());
    setPalette(palette);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void DisposableBadge::paintEvent(QPaintEvent* event)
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
    painter.end();
    QLabel::paintEvent(event);
}

}
