/*
 * Paints three small indicators: a capsule label, a pulsing dot and a check mark that springs in
 * and out. Colours taken from the theme are looked up while painting, whereas the dot and the
 * check mark keep the colour they were given. The two animated widgets let a QVariantAnimation
 * trigger repaints and work out radius, opacity or scale from its progress. Both ask for reduce
 * motion when they are about to start, and then stay still or jump to the end.
 */
#include "TarnwellUI/Widgets/TarnwellPill.h"

#include "TarnwellUI/Theme/TarnwellPainting.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Theme/TarnwellSymbol.h"
#include "TarnwellUI/Tokens/SoftGlass.h"
#include "TarnwellUI/Tokens/TarnwellType.h"

#include <QEasingCurve>
#include <QFontMetrics>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <cmath>

namespace tarnwell {

TarnwellPill::TarnwellPill(const QString& text, const QString& symbol, bool tinted, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
    , m_symbol(symbol)
    , m_tinted(tinted)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont TarnwellPill::textFont() const
{
    return systemFont(11, QFont::DemiBold);
}

// The fixed size policy follows sizeHint(), so a new text needs a new layout pass as well as a
// repaint.
void TarnwellPill::setText(const QString& text)
{
    m_text = text;
    updateGeometry();
    update();
}

// Padding of 8 on each side, plus 10 for the symbol and 4 for its gap: a text 60 wide needs 76, or
// 90 with a symbol. paintEvent() uses the same numbers.
QSize TarnwellPill::sizeHint() const
{
    QFontMetrics metrics(textFont());
    int width = metrics.horizontalAdvance(m_text) + 16 + (m_symbol.isEmpty() ? 0 : 10 + 4);
    return QSize(width, metrics.height() + 6);
}

void TarnwellPill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor accent = accentOf(this).dark;
    // Words in the accent read as a link does: the deep shade alone vanishes on a dark window.
    QColor foreground = m_tinted ? linkColor(this) : themeColor(this, ThemeToken::textSecondary);
    QColor fill = m_tinted ? accent : themeColor(this, ThemeToken::text);
    // The fill is the accent or text colour at 12% opacity, so what lies behind shows through and
    // affects how well the words read.
    fill.setAlphaF(0.12f);
    painter.fillPath(capsule(rect()), fill);
    double x = 8;
    if (!m_symbol.isEmpty()) {
        paintSymbol(painter, m_symbol, QRectF(x, (height() - 10) / 2.0, 10, 10), foreground, 1.6);
        x += 14;
    }
    painter.setFont(textFont());
    painter.setPen(foreground);
    painter.drawText(QRectF(x, 0, width() - x - 8, height()), Qt::AlignVCenter | Qt::AlignLeft, m_text);
}

TarnwellPulseDot::TarnwellPulseDot(const QColor& color, double size, QWidget* parent)
    : QWidget(parent)
    , m_color(color)
    , m_size(size)
{
    // Twice the dot's size leaves room for the widest halo: a dot of 8 gets a widget of 16, and
    // the halo ends at radius 8.
    setFixedSize(int(size * 2), int(size * 2));
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    m_animation.setDuration(1400);
    m_animation.setEasingCurve(QEasingCurve::OutCubic);
    m_animation.setLoopCount(-1);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

void TarnwellPulseDot::showEvent(QShowEvent*)
{
    if (!reduceMotion() && !isAnimating())
        m_animation.start();
}

void TarnwellPulseDot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPointF c = QRectF(rect()).center();
    // Without a running animation the halo has the dot's own radius and is hidden beneath it.
    double t = isAnimating() ? m_animation.currentValue().toDouble() : 0.0;
    // The halo runs from the dot's size at 0.9 opacity to twice it, faded out.
    QColor halo = m_color;
    halo.setAlphaF(float(0.35 * (0.9 * (1 - t))));
    double haloRadius = m_size * (0.5 + 0.5 * t);
    painter.setPen(Qt::NoPen);
    painter.setBrush(halo);
    painter.drawEllipse(c, haloRadius, haloRadius);
    painter.setBrush(m_color);
    painter.drawEllipse(c, m_size / 2, m_size / 2);
}

TarnwellCheckPop::TarnwellCheckPop(const QColor& color, QWidget* parent)
    : QWidget(parent)
    , m_color(color)
{
    setFixedSize(22, 22);
    setAccessibleName(QString());
    // The animation runs in seconds of the spring's own time; the spring gives the place.
    m_animation.setEasingCurve(QEasingCurve::Linear);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        double target = m_shown ? 1 : 0;
        double progress = SoftSpring { m_response, m_damping }.progress(value.toDouble());
        // The spring is only nearly at rest when its settling time ends, so the last step is set
        // to exactly 1.
        if (m_animation.currentTime() >= m_animation.duration())
            progress = 1;
        m_level = m_from + (target - m_from) * progress;
        update();
    });
}

// Starts from the level now drawn, so a reversal halfway doesn't jump. The start level and the
// spring's values are stored before the animation is set up, because its value changes read them.
void TarnwellCheckPop::moveTo(bool shown, double response, double dampingFraction)
{
    m_animation.stop();
    m_shown = shown;
    if (reduceMotion()) {
        m_level = shown ? 1 : 0;
        update();
        return;
    }
    m_from = m_level;
    m_response = response;
    m_damping = dampingFraction;
    double seconds = SoftSpring { response, dampingFraction }.settleDuration();
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(seconds);
    m_animation.setDuration(int(std::lround(seconds * 1000)));
    m_animation.start();
}

void TarnwellCheckPop::pop()
{
    moveTo(true, TarnwellMotion::bouncy.response, TarnwellMotion::bouncy.dampingFraction);
    // Every pop schedules its own hiding; an earlier one is not cancelled.
    QPointer<TarnwellCheckPop> self(this);
    // With pops at 0 and 0.5 s, the first timer hides the mark at 1.2 s, 0.7 s after the second
    // pop.
    QTimer::singleShot(hideAfterMs, this, [self] {
        if (self)
            self->moveTo(false, TarnwellMotion::smooth.response, TarnwellMotion::smooth.dampingFraction);
    });
}

void TarnwellCheckPop::paintEvent(QPaintEvent*)
{
    if (opacity() <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Opacity is clamped but scale isn't: a level of 1.1 draws at full opacity and 1.08 times the
    // size, which gives the bounce.
    painter.setOpacity(opacity());
    QPointF centre = QRectF(rect()).center();
    // Moving the centre to the origin and back makes the mark grow from its middle, not from the
    // top left corner.
    painter.translate(centre);
    painter.scale(scale(), scale());
    painter.translate(-centre);
    paintSymbol(painter, QStringLiteral("checkmark.circle.fill"), QRectF(rect()).adjusted(2, 2, -2, -2), m_color);
}

}
