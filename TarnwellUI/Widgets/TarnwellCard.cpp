/*
 * Builds the kit's card, section caption and empty-state placeholder from plain widgets and
 * layouts. The card paints its own body and takes its shadow from a graphics effect, and both read
 * the theme when they are asked, so no colour is stored. The caption and the placeholder show text
 * in labels, whose colours do have to be stored: restyle() writes the secondary text colour into a
 * label's palette, once at construction and again on every palette change.
 */
#include "TarnwellUI/Widgets/TarnwellCard.h"

#include "TarnwellUI/Theme/TarnwellPainting.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Theme/TarnwellSymbol.h"
#include "TarnwellUI/Tokens/TarnwellType.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>

namespace tarnwell {

TarnwellCard::TarnwellCard(bool lifts, double padding, QWidget* parent)
    : QWidget(parent)
    , m_lifts(lifts)
    , m_content(new QVBoxLayout(this))
{
    // Without hover tracking Qt sends no HoverEnter or HoverLeave, so a card that doesn't lift is
    // never repainted for the pointer.
    setAttribute(Qt::WA_Hover, lifts);
    // The fraction is cut off: a padding of 15.9 gives 15.
    int p = int(padding);
    // The resting body starts 2 points below the widget's top, so the top margin has 2 more: with
    // 16 the content sits at 18, which is 16 inside the body.
    m_content->setContentsMargins(p, p + 2, p, p);
    setGraphicsEffect(new SoftShadowEffect(
        [this] {
            auto flat = TarnwellFlat::shadow(isDark(this), true);
            return SoftShadow { { flat.contact.opacity, flat.contact.radius, flat.contact.y },
                { flat.ambient.opacity, flat.ambient.radius, flat.ambient.y } };
        },
        18, false, this));
}

TarnwellCard::~TarnwellCard()
{
    // Its shadow reads this widget: it goes while the widget is whole (see SoftShadowEffect).
    setGraphicsEffect(nullptr);
}

// Worked out from the pointer on each call; the card keeps no hover state that could go stale.
bool TarnwellCard::isLifted() const
{
    return m_lifts && underMouse();
}

// The hover events only ask for a repaint; paintEvent then finds out through isLifted() which look
// is due.
bool TarnwellCard::event(QEvent* event)
{
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave)
        update();
    return QWidget::event(event);
}

void TarnwellCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    bool dark = isDark(this), contrast = increasedContrast(), lifted = isLifted();
    // The lift moves the surface up by 2 points; the widget keeps 2 points at the top for it.
    QRectF body = QRectF(rect()).adjusted(0, 2, 0, 0);
    // Only the painted surface moves, from 2 to 0 at the top; the content layout stays where it
    // is. With reduced motion the stronger hairline alone shows the lift.
    if (lifted && !reduceMotion())
        body.translate(0, -2);
    auto shape = roundedRect(body, 18);
    painter.fillPath(shape, TarnwellFlat::surface(dark));
    strokeInside(painter, body, 18,
        lifted ? TarnwellFlat::hairlineStrong(dark, contrast) : TarnwellFlat::hairline(dark, contrast),
        TarnwellFlat::strokeWidth(contrast));
}

// The label holds the upper-cased text, so shownTitle() returns that and not the title as passed
// in. A trailing widget becomes the header's child through the layout.
TarnwellSectionHeader::TarnwellSectionHeader(const QString& title, QWidget* trailing, QWidget* parent)
    : QWidget(parent)
    , m_title(new QLabel(title.toUpper(), this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_title, 0, Qt::AlignVCenter);
    // The stretch takes the spare width, which keeps the caption at the left and the trailing
    // widget at the right.
    row->addStretch(1);
    if (trailing)
        row->addWidget(trailing, 0, Qt::AlignVCenter);
    QFont font = systemFont(11, QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    m_title->setFont(font);
    restyle();
}

QString TarnwellSectionHeader::shownTitle() const
{
    return m_title->text();
}

void TarnwellSectionHeader::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange)
        restyle();
    QWidget::changeEvent(event);
}

void TarnwellSectionHeader::restyle()
{
    // The palette goes to the label and not to the header, so setting it doesn't send the header
    // another PaletteChange and restyle() can't call itself.
    QPalette palette = m_title->palette();
    palette.setColor(QPalette::WindowText, themeColor(this, ThemeToken::textSecondary));
    m_title->setPalette(palette);
}

namespace {

    class IconTile : public QWidget {
    public:
        IconTile(QString symbol, QWidget* parent)
            : QWidget(parent)
            , m_symbol(std::move(symbol))
        {
            setFixedSize(64, 64);
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            auto accent = accentOf(this);
            painter.fillPath(roundedRect(rect(), 16), accent.iconTile(isDark(this), increasedContrast()));
            // Insets of 18 leave the symbol a 28-point square in the middle of the 64-point tile.
            paintSymbol(painter, m_symbol, QRectF(rect()).adjusted(18, 18, -18, -18), accent.dark, 2.2);
        }

    private:
        QString m_symbol;
    };

}

TarnwellEmptyState::TarnwellEmptyState(
    const QString& symbol, const QString& title, const QString& message, QWidget* parent)
    : QWidget(parent)
    , m_title(new QLabel(title, this))
    , m_message(new QLabel(message, this))
    , m_actions(new QHBoxLayout)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(14);
    // This stretch and the equal one at the end share the spare height, which centres the block
    // vertically.
    column->addStretch(1);
    auto* tile = new IconTile(symbol, this);
    column->addWidget(tile, 0, Qt::AlignHCenter);
    m_title->setFont(systemFont(17, QFont::DemiBold));
    m_title->setAlignment(Qt::AlignCenter);
    column->addWidget(m_title, 0, Qt::AlignHCenter);
    m_message->setFont(systemFont(13));
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignCenter);
    // The column's full width, so that it gets the height of all its lines; its margins keep the
    // lines to a readable length.
    column->addWidget(m_message);
    m_actions->setSpacing(8);
    // m_actions was made without a parent; adding it here hands it to the column.
    column->addLayout(m_actions);
    m_actions->setAlignment(Qt::AlignHCenter);
    column->addStretch(1);
    restyle();
}

// Takes the width inside the column's margins. At 500 each side gets 90, which leaves 320 for the
// text; at 320 or less the sides are 0 and the text uses all there is.
void TarnwellEmptyState::fitMessage(int width)
{
    // Lines at most 320 wide, in the middle of a wider pane.
    int side = std::max(0, (width - 320) / 2);
    // Margins that already fit are left alone, so a resize that changes nothing here causes no new
    // layout.
    if (m_message->contentsMargins() != QMargins(side, 0, side, 0))
        m_message->setContentsMargins(side, 0, side, 0);
}

void TarnwellEmptyState::resizeEvent(QResizeEvent* event)
{
    // The label spans the column without its margins: a widget 600 wide has 544 inside margins of
    // 28, so the message gets 112 on each side.
    auto margins = layout()->contentsMargins();
    fitMessage(event->size().width() - margins.left() - margins.right());
    QWidget::resizeEvent(event);
}

void TarnwellEmptyState::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange)
        restyle();
    QWidget::changeEvent(event);
}

void TarnwellEmptyState::restyle()
{
    QPalette palette = m_message->palette();
    palette.setColor(QPalette::WindowText, themeColor(this, ThemeToken::textSecondary));
    m_message->setPalette(palette);
}

}
