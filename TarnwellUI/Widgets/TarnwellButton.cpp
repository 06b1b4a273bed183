/*
 * Paints a push button by hand: body fill, optional hairline, focus ring and text, with a shadow
 * supplied by a graphics effect. The widget is larger than the visible body by shadowMargin on
 * each side, and sizeHint() and paintEvent() have to agree on that margin and on the font.
 */
#include "TarnwellUI/Widgets/TarnwellButton.h"

#include "TarnwellUI/Theme/TarnwellPainting.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/TarnwellFocusRing.h"

#include <QFontMetrics>
#include <QPainter>

namespace tarnwell {

namespace {
    QFont buttonFont(const QWidget*)
    {
        return systemFont(13, QFont::Medium);
    }
}

TarnwellButton::TarnwellButton(const QString& text, Kind kind, QWidget* parent)
    : QAbstractButton(parent)
    , m_kind(kind)
{
    setText(text);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setGraphicsEffect(new SoftShadowEffect(
        [this] {
            // This reads the button's current state, so a disabled prominent button asks for the
            // same shadow as a quiet one.
            auto flat = TarnwellFlat::shadow(isDark(this), m_kind == Kind::prominent && isEnabled());
            // The flat shadow's wide layer is meant for panels; a button keeps it close.
            return SoftShadow { { flat.contact.opacity, flat.contact.radius, flat.contact.y },
                { flat.ambient.opacity, 4, 2 } };
        },
        9, false, this));
}

TarnwellButton::~TarnwellButton()
{
    // Its shadow reads this widget: it goes while the widget is whole (see SoftShadowEffect).
    setGraphicsEffect(nullptr);
}

// The text gets 14 points at each side and 7 above and below, then the margin: an advance of 40
// gives a width of 68 plus both margins.
QSize TarnwellButton::sizeHint() const
{
    QFontMetrics metrics(buttonFont(this));
    return QSize(metrics.horizontalAdvance(text()) + 28 + 2 * shadowMargin, metrics.height() + 14 + 2 * shadowMargin);
}

void TarnwellButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    bool dark = isDark(this), contrast = increasedContrast(), enabled = isEnabled();
    bool hovered = underMouse() && enabled;
    QRectF body = QRectF(rect()).adjusted(shadowMargin, shadowMargin, -shadowMargin, -shadowMargin);
    // Moving to the centre and back makes the shrink even on all sides; a body 100 wide is drawn
    // 97 wide.
    if (isDown() && !reduceMotion()) {
        QPointF c = body.center();
        painter.translate(c);
        painter.scale(0.97, 0.97);
        painter.translate(-c);
    }
    // Disabled, a prominent button gives up its tint and every button its text colour: a faded
    // tint still reads as a live default button on a dark window.
    painter.setOpacity(enabled ? 1.0 : 0.6);
    auto shape = roundedRect(body, 9);
    if (m_kind == Kind::prominent && enabled) {
        painter.fillPath(shape, tintOf(this));
        if (hovered && !contrast)
            painter.fillPath(shape, QColor(255, 255, 255, 26));
    } else {
        painter.fillPath(shape, TarnwellFlat::quietFill(dark, hovered));
    }
    if (m_kind == Kind::quiet || contrast)
        strokeInside(painter, body, 9, TarnwellFlat::hairline(dark, contrast), TarnwellFlat::strokeWidth(contrast));
    if (hasFocus()) {
        // Two points out from the body, the radius grows from 9 to 11 so that the corners stay
        // parallel.
        strokeInside(painter, body.adjusted(-2, -2, 2, 2), 11, focusRingColor(this), 2);
    }
    painter.setFont(buttonFont(this));
    // The text is drawn at full opacity, since its own disabled colour already sets it apart.
    painter.setOpacity(1.0);
    painter.setPen(!enabled             ? themeColor(this, ThemeToken::textTertiary)
            : m_kind == Kind::prominent ? inkOnAccent(this, tintOf(this))
                                        : themeColor(this, ThemeToken::text));
    painter.drawText(body, Qt::AlignCenter, text());
}

}
