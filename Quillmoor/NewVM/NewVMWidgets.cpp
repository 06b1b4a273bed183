#include "Quillmoor/NewVM/NewVMWidgets.h"

#include "TarnwellUI/Theme/TarnwellPainting.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Theme/TarnwellSymbol.h"
#include "TarnwellUI/Tokens/TarnwellTheme.h"
#include "TarnwellUI/Widgets/ScrolledPage.h"
#include "TarnwellUI/Widgets/SoftMotion.h"
#include "TarnwellUI/Widgets/TarnwellFocusRing.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quillmoor {

QWidget* NewVMStepView::makeScrollingPage()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The page itself is no Tab stop: frameless, it would take the focus with nothing to show it.
    // It still scrolls to whichever of its fields has the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    tarnwell::scrollsPastControls(scroll);
    auto* page = new QWidget;
    scroll->setWidget(page);
    outer->addWidget(scroll);
    return page;
}

using namespace tarnwell;

namespace {

    QColor toneColor(const QWidget* widget, AssistantLabel::Tone tone)
    {
        bool dark = isDark(widget);
        switch (tone) {
        case AssistantLabel::Tone::primary:
            return themeColor(widget, ThemeToken::text);
        case AssistantLabel::Tone::secondary:
            return themeColor(widget, ThemeToken::textSecondary);
        case AssistantLabel::Tone::warning:
            return dark ? QColor(0xFF, 0x9F, 0x0A) : QColor(0xC9, 0x34, 0x00);
        case AssistantLabel::Tone::error:
            return dark ? QColor(0xFF, 0x6B, 0x61) : QColor(0xD7, 0x00, 0x15);
        }
        return {};
    }

    // The theme's text colour at 16 %, else the opaque fallbacks.
    QColor rowBorder(const QWidget* widget)
    {
        bool dark = isDark(widget);
        const auto& palette = themeOf(widget).palette(dark);
        if (!palette.text)
            return dark ? QColor(0x3A, 0x43, 0x52) : QColor(0xC9, 0xD1, 0xDC);
        QColor color = themeColor(widget, ThemeToken::text);
        color.setAlphaF(0.16);
        return color;
    }

}

AssistantLabel::AssistantLabel(const QString& text, TarnwellType::Style style, Tone tone, QWidget* parent)
    : QLabel(text, parent)
    , m_tone(tone)
{
    setFont(TarnwellType::font(style));
    restyle();
}

void AssistantLabel::setTone(Tone tone)
{
    if (tone == m_tone)
        return;
    m_tone = tone;
    restyle();
}

void AssistantLabel::showText(const QString& value)
{
    if (text() != value)
        setText(value);
}

void AssistantLabel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
        restyle();
    QLabel::changeEvent(event);
}

void AssistantLabel::restyle()
{
    QPalette p = palette();
    auto color = toneColor(this, m_tone);
    if (p.color(QPalette::WindowText) == color)
        return;
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    setPalette(p);
}

ChoiceCard::ChoiceCard(Kind kind, QWidget* parent)
    : QAbstractButton(parent)
    , m_kind(kind)
    , m_content(new QVBoxLayout(this))
{
    setCheckable(false);
    // Tab stops on every card; the arrows are the step's, which moves the choice with the focus.
    useFocusRing(this, 12);
    // Cards lift; rows fill while they aren't the one chosen.
    m_hover = kind == Kind::card ? softHover(this, SoftHoverEffect::lift(1.02), true)
                                 : softHover(this, SoftHoverEffect::fill(12), true);
    m_content->setContentsMargins(12, 12, 12, 12);
    m_content->setSpacing(4);
    // Cards share the width of their row or grid column whatever their text.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ChoiceCard::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    if (m_kind == Kind::row)
        m_hover->setEnabled(!selected);
    update();
}

QSize ChoiceCard::sizeHint() const
{
    return m_content->sizeHint();
}

QSize ChoiceCard::minimumSizeHint() const
{
    return m_content->minimumSize();
}

void ChoiceCard::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
        event->ignore();
        return;
    default:
        QAbstractButton::keyPressEvent(event);
    }
}

void ChoiceCard::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && isEnabled())
        Q_EMIT doubleClicked();
}

void ChoiceCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.5);
    bool dark = isDark(this);
    QRectF body = QRectF(rect()).adjusted(1, 1, -1, -1);
    auto shape = roundedRect(body, 12);
    QColor surface = themeColor(this, ThemeToken::surface, dark ? QColor(0x26, 0x2B, 0x34) : QColor(Qt::white));
    if (m_kind == Kind::card || m_selected)
        painter.fillPath(shape, surface);
    if (m_selected && m_kind == Kind::card)
        strokeInside(painter, body, 12, tintOf(this), 2);
    else if (m_kind == Kind::card || m_selected)
        strokeInside(painter, body, 12, rowBorder(this), 1);
}

SymbolTile::SymbolTile(const QString& symbol, const QColor& tint, int size, QWidget* parent)
    : QWidget(parent)
    , m_symbol(symbol)
    , m_tint(tint)
{
    setFixedSize(size, size);
    setAccessibleName(QString());
}

void SymbolTile::setSymbol(const QString& symbol)
{
    m_symbol = symbol;
    m_monogram.clear();
    update();
}

void SymbolTile::setMonogram(const QString& text)
{
    m_monogram = text;
    update();
}

void SymbolTile::setTint(const QColor& tint)
{
    m_tint = tint;
    update();
}

void SymbolTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    double size = width();
    QColor tint = m_tint.isValid() ? m_tint : slateColor(this);
    painter.fillPath(roundedRect(QRectF(rect()), 0.28 * size), tint);
    if (!m_monogram.isEmpty()) {
        QFont font = TarnwellType::font(TarnwellType::Style::headline);
        font.setPixelSize(int(size * 0.42));
        font.setWeight(QFont::DemiBold);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter, m_monogram);
        return;
    }
    double inset = size * 0.25;
    paintSymbol(
        painter, m_symbol, QRectF(rect()).adjusted(inset, inset, -inset, -inset), Qt::white, std::max(1.5, size / 16));
}

namespace {

    class Divider : public QWidget {
    public:
        using QWidget::QWidget;

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            QColor line = themeColor(this, ThemeToken::text);
            line.setAlphaF(isDark(this) ? 0.14 : 0.1);
            painter.fillRect(rect(), line);
        }
    };

}

QWidget* sheetDivider(QWidget* parent)
{
    auto* line = new Divider(parent);
    line->setFixedHeight(1);
    line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return line;
}

QColor slateColor(const QWidget* widget)
{
    return isDark(widget) ? QColor(0xA3, 0xB1, 0xC6) : QColor(0x4A, 0x55, 0x68);
}

QString quoted(const QString& name)
{
    return QStringLiteral("\u201C") + name + QStringLiteral("\u201D");
}

}
