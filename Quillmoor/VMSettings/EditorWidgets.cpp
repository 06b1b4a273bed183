/*
 * Draws the small pieces the VM editors share: glyphs, divider lines, glyph buttons and notes that
 * can turn red. The glyph and button setters store state and ask for a repaint, and painting looks
 * the colours up afresh, so they follow the theme without further work. ProblemNote differs: it
 * hands a finished colour to its base class, so it has to work it out again when the palette, the
 * parent or the visibility changes.
 */
#include "Quillmoor/VMSettings/EditorWidgets.h"

#include "Quillmoor/Shell/AppColors.h"
#include "Quillmoor/Shell/ScreenshotPrivacySettings.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Theme/TarnwellSymbol.h"
#include "TarnwellUI/Tokens/TarnwellType.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace quillmoor {

EditorGlyph::EditorGlyph(const QString& symbol, int width, QWidget* parent)
    : QWidget(parent)
    , m_symbol(symbol)
{
    setFixedSize(width, 18);
    // Clicks and hovers go to the widget underneath, so a glyph lying on a row doesn't swallow
    // them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// The tint is replaced along with the symbol and defaults to secondary, so a call that names only
// a symbol also drops an earlier problem or warning colour.
void EditorGlyph::setSymbol(const QString& symbol, Tint tint)
{
    m_symbol = symbol;
    m_tint = tint;
    update();
}

void EditorGlyph::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor color;
    switch (m_tint) {
    case Tint::problem:
        color = EditorText::problemRed(this);
        break;
    case Tint::warning:
        color = EditorText::warningOrange(this);
        break;
    case Tint::folder:
        // The slate of folder glyphs.
        color = AppColors::lightDarkColor(
            AppColors::isDarkAppearance(this), QColor(0xA3, 0xB1, 0xC6), QColor(0x4A, 0x55, 0x68));
        break;
    case Tint::secondary:
        color = tarnwell::themeColor(this, tarnwell::ThemeToken::textSecondary);
        break;
    }
    // A centred square with a point to spare at each edge: at a width of 24 the side is min(24,
    // 18) - 2 = 16 and the box starts at (4, 1).
    double side = std::min(width(), height()) - 2;
    QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
    tarnwell::paintSymbol(painter, m_symbol, box, color);
}

EditorDivider::EditorDivider(QWidget* parent)
    : QWidget(parent)
{
    setFixedHeight(1);
}

void EditorDivider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), tarnwell::themeColor(this, tarnwell::ThemeToken::separator));
}

GlyphButton::GlyphButton(const QString& symbol, const QString& toolTip, QWidget* parent)
    : QToolButton(parent)
    , m_symbol(symbol)
{
    setFixedSize(22, 22);
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setToolTip(toolTip);
    setAccessibleName(toolTip);
}

void GlyphButton::setRestingOpacity(double opacity)
{
    m_resting = opacity;
    update();
}

void GlyphButton::setHovered(bool hovered)
{
    m_hovered = hovered;
    update();
}

void GlyphButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Disabled is tested first, so its 0.35 wins over the resting opacity and over a hover.
    // Otherwise either the flag from setHovered or the real pointer gives full strength.
    if (!isEnabled())
        painter.setOpacity(0.35);
    else if (!m_hovered && !underMouse())
        painter.setOpacity(m_resting);
    auto color = tarnwell::themeColor(this, tarnwell::ThemeToken::textSecondary);
    if (isEnabled() && isDown())
        color = tarnwell::themeColor(this, tarnwell::ThemeToken::text);
    QRectF box = QRectF(rect()).adjusted(3, 3, -3, -3);
    if (m_symbol.startsWith(QStringLiteral("minus.circle"))) {
        bool filled = m_symbol.endsWith(QStringLiteral(".fill"));
        QRectF disc = box.adjusted(1, 1, -1, -1);
        QPainterPath bar;
        // The box is 22 - 6 = 16 wide and the disc 14, so the bar reaches 14 * 0.26 = 3.64 to each
        // side of the centre.
        double half = disc.width() * 0.26;
        QLineF line(disc.center().x() - half, disc.center().y(), disc.center().x() + half, disc.center().y());
        if (filled) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
            painter.drawEllipse(disc);
            // In the background colour the bar looks cut out of the filled disc.
            painter.setPen(
                QPen(tarnwell::themeColor(this, tarnwell::ThemeToken::background), 1.8, Qt::SolidLine, Qt::RoundCap));
        } else {
            painter.setPen(QPen(color, 1.4));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(disc);
            painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
        }
        painter.drawLine(line);
        return;
    }
    tarnwell::paintSymbol(painter, m_symbol, box, color);
}

ProblemNote::ProblemNote(const QString& text, QWidget* parent)
    : SecondaryNote(text, parent)
{
    // m_problem starts out true, so a new note is red until setProblem(false).
    retint();
}

void ProblemNote::setProblem(bool problem)
{
    m_problem = problem;
    retint();
}

// An invalid colour stands for no tint. m_shown is set before setTint runs, so if tinting itself
// raises a palette change, the nested call finds the colour unchanged and stops there.
void ProblemNote::retint()
{
    auto wanted = m_problem ? EditorText::problemRed(this) : QColor();
    if (wanted == m_shown)
        return;
    m_shown = wanted;
    setTint(wanted);
}

void ProblemNote::changeEvent(QEvent* event)
{
    SecondaryNote::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
        retint();
}

void ProblemNote::showEvent(QShowEvent* event)
{
    SecondaryNote::showEvent(event);
    retint();
}

namespace EditorText {

    SecondaryNote* note(const QString& text, QWidget* parent)
    {
        return new SecondaryNote(text, parent);
    }

    QLabel* headline(const QString& text, QWidget* parent)
    {
        auto* label = new QLabel(text, parent);
        label->setFont(tarnwell::TarnwellType::font(tarnwell::TarnwellType::Style::headline));
        return label;
    }

    // The colour fits the widget's appearance at the time of the call; a caller that keeps it must
    // ask again after a change.
    QColor problemRed(const QWidget* widget)
    {
        return AppColors::lightDarkColor(
            AppColors::isDarkAppearance(widget), QColor(255, 107, 99), QColor(200, 45, 38));
    }

    QColor warningOrange(const QWidget* widget)
    {
        return AppColors::lightDarkColor(
            AppColors::isDarkAppearance(widget), QColor(255, 166, 48), QColor(196, 102, 0));
    }

}

}
