/*
 * Builds a scrolling showcase of the soft glass widgets, each demo under a small caption. The
 * constructor assembles the page section by section and collects the labels that need secondary or
 * tertiary text colours. restyle then colours the page and those labels, once at the end of
 * construction and again on each palette change. A few widgets stay in members so that segment(),
 * note() and setShowsCard() can reach them later.
 */
#include "TarnwellUI/Widgets/SoftGlassCatalog.h"

#include "TarnwellUI/Theme/TarnwellPainting.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Tokens/TarnwellType.h"
#include "TarnwellUI/Widgets/SoftGlassWidgets.h"
#include "TarnwellUI/Widgets/SoftMotion.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tarnwell {

namespace {

    // A plain filled shape used for the avatar, status dot, placeholder and divider. A negative
    // radius draws a capsule, which is a circle when the widget is square; a radius of 0 leaves
    // square corners.
    class Blob : public QWidget {
    public:
        Blob(QSize size, double radius, double opacity, QWidget* parent)
            : QWidget(parent)
            , m_radius(radius)
            , m_opacity(opacity)
        {
            // A width of 0 means that just the height is fixed and the layout decides the width,
            // as the placeholder card needs.
            if (size.width() > 0)
                setFixedSize(size);
            else
                setFixedHeight(size.height());
        }
        // Optional colour source, called on every paint so that the result can follow the current
        // appearance. When set, it replaces the default grey and m_opacity is ignored.
        std::function<QColor()> color;

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            QColor fill = color ? color() : QColor(0x8E, 0x8E, 0x93);
            if (!color)
                fill.setAlphaF(float(m_opacity));
            painter.fillPath(m_radius < 0 ? capsule(rect()) : roundedRect(rect(), m_radius), fill);
        }

    private:
        double m_radius;
        double m_opacity;
    };

    // Sizes are in the kit's logical pixels, not Qt points: systemFont turns 13 into 9.75 points.
    QLabel* text(const QString& value, double size, QFont::Weight weight, QWidget* parent)
    {
        auto* label = new QLabel(value, parent);
        label->setFont(systemFont(size, weight));
        return label;
    }

    // The label serves both as the button's own label and as its tooltip, since the button shows
    // just a symbol.
    SoftIconButton* icon(const QString& symbol, const QString& label, QWidget* parent)
    {
        auto* button = new SoftIconButton(symbol, label, SoftGlass::Size::controlRegular, std::nullopt, false, parent);
        button->setToolTip(label);
        return button;
    }

}

// The page must exist before the first section, because captions are parented to it, and restyle
// must come last, once both label lists are filled.
SoftGlassCatalog::SoftGlassCatalog(QWidget* parent)
    : QScrollArea(parent)
{
    // The page follows the viewport's size, which gives the stretch at the end of the stack room
    // to work.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setMinimumSize(640, 760);
    m_page = new QWidget;
    // The page paints its own background from its palette's Window colour, which restyle sets.
    m_page->setAutoFillBackground(true);
    auto* stack = new QVBoxLayout(m_page);
    stack->setContentsMargins(32, 32, 32, 32);
    stack->setSpacing(24);

    // Puts a caption above a demo and appends both to the page. A demo may arrive without a
    // parent: adding the column to the stack reparents its widgets to m_page. Left alignment keeps
    // the demo at its own width instead of stretching it across the page.
    auto section = [&](const QString& caption, QWidget* demo) {
        auto* column = new QVBoxLayout;
        column->setSpacing(8);
        auto* label = text(caption, 11, QFont::Medium, m_page);
        // Every caption joins the secondary labels, so restyle recolours it with the rest.
        m_secondary << label;
        column->addWidget(label);
        column->addWidget(demo, 0, Qt::AlignLeft);
        stack->addLayout(column);
    };

    // 1. A conversation panel with an inset input dock.
    auto* conversation = new SoftGlassPanel(28, SoftElevation::floating, SoftGlassMaterial::regular);
    conversation->setPadding(12);
    auto* rows = conversation->contentLayout();
    rows->setSpacing(12);
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    // 28 by 28 with a negative radius gives a round avatar of radius 14.
    header->addWidget(new Blob(QSize(28, 28), -1, 0.4, conversation));
    auto* who = new QVBoxLayout;
    who->setSpacing(0);
    who->addWidget(text(QStringLiteral("Maren"), 13, QFont::DemiBold, conversation));
    auto* status = new QHBoxLayout;
    status->setSpacing(5);
    auto* dot = new Blob(QSize(6, 6), -1, 1, conversation);
    // The dot captures itself by plain pointer, which stays valid because the function lives
    // inside the dot. Asking isDark at paint time lets it switch shade without restyle touching
    // it.
    dot->color = [dot] { return SoftGlass::Palette::active(isDark(dot)); };
    m_statusDot = dot;
    status->addWidget(dot, 0, Qt::AlignVCenter);
    auto* active = text(QStringLiteral("Active now"), 11, QFont::Normal, conversation);
    m_secondary << active;
    status->addWidget(active);
    status->addStretch(1);
    who->addLayout(status);
    header->addLayout(who);
    header->addStretch(1);
    header->addWidget(
        icon(QStringLiteral("arrow.up.left.and.arrow.down.right"), QStringLiteral("Open window"), conversation));
    rows->addLayout(header);
    auto* stamp = text(QStringLiteral("Today 9:41"), 12, QFont::Medium, conversation);
    stamp->setAlignment(Qt::AlignCenter);
    m_tertiary << stamp;
    rows->addWidget(stamp);
    auto* placeholderCard = new SoftCard(20, std::nullopt, std::nullopt, SoftElevation::card, conversation);
    // The width of 0 lets the block fill the card, while its height stays at 120. Its radius
    // repeats the card's 20, so the corners line up.
    auto* placeholder = new Blob(QSize(0, 120), 20, 0.25, placeholderCard);
    placeholderCard->contentLayout()->addWidget(placeholder);
    // The card's shadow margin sits outside the panel's 12-point padding.
    placeholderCard->contentLayout()->setContentsMargins(0, 0, 0, 0);
    rows->addWidget(placeholderCard);
    // Kept in a member because note() reads its text. The callback is empty, so it does nothing
    // when called.
    m_note = new SoftDockTextField(QStringLiteral("Note to Maren…"), [] {});
    QList<QWidget*> leading { icon(QStringLiteral("waveform"), QStringLiteral("Voice note"), nullptr),
        icon(QStringLiteral("record.circle"), QStringLiteral("Record"), nullptr),
        icon(QStringLiteral("plus"), QStringLiteral("Attach"), nullptr),
        icon(QStringLiteral("video"), QStringLiteral("Video"), nullptr) };
    auto* drop = new SoftCapsuleButton(QStringLiteral("Drop"), SoftCapsuleButton::Prominence::secondary,
        SoftCapsuleButton::Size::regular, QStringLiteral("↩"));
    rows->addWidget(new SoftInputDock(SoftInputDock::Surface::inset, 18, m_note, leading, { drop }, conversation));
    conversation->setFixedWidth(344);
    section(QStringLiteral("Panel · softGlassPanel(radius: 28, elevation: .floating) + SoftInputDock(surface: .inset)"),
        conversation);

    // 2. Buttons.
    auto* buttons = new QWidget;
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(8);
    using P = SoftCapsuleButton::Prominence;
    using S = SoftCapsuleButton::Size;
    // Returns the button so that a caller can go on configuring it, as the disabled example does
    // with setEnabled(false).
    auto addCapsule = [&](SoftCapsuleButton* button) {
        buttonRow->addWidget(button, 0, Qt::AlignVCenter);
        return button;
    };
    addCapsule(new SoftCapsuleButton(QStringLiteral("Primary"), P::primary, S::regular));
    addCapsule(new SoftCapsuleButton(QStringLiteral("Accent"), P::accent, S::regular));
    addCapsule(new SoftCapsuleButton(QStringLiteral("Drop"), P::secondary, S::regular, QStringLiteral("↩")));
    addCapsule(new SoftCapsuleButton(QStringLiteral("Large"), P::primary, S::large));
    addCapsule(new SoftCapsuleButton(QStringLiteral("Disabled"), P::secondary, S::regular))->setEnabled(false);
    buttonRow->addWidget(icon(QStringLiteral("gearshape"), QStringLiteral("Settings"), nullptr));
    buttonRow->addWidget(
        new SoftIconButton(QStringLiteral("square.and.arrow.up"), QStringLiteral("Share"), 28, 8, true));
    buttonRow->addStretch(1);
    section(QStringLiteral("Buttons · softCapsule / softIcon"), buttons);

    // 3. Segmented control.
    m_segmented = new SoftSegmented(
        { QStringLiteral("Day"), QStringLiteral("Week"), QStringLiteral("Month") }, QStringLiteral("Day"));
    section(QStringLiteral("Segmented · SoftSegmented"), m_segmented);

    // 4. A capture bar.
    auto* bar = new SoftGlassPanel(22, SoftElevation::panel, SoftGlassMaterial::regular);
    auto* barMargins = bar->contentLayout();
    // The bar sets its four margins directly, 8 at the sides and 6 above and below, where the
    // other panels use one even padding.
    barMargins->setContentsMargins(8, 6, 8, 6);
    auto* barRow = new QHBoxLayout;
    barRow->setSpacing(4);
    barRow->addWidget(icon(QStringLiteral("rectangle.dashed"), QStringLiteral("Area"), bar));
    barRow->addWidget(icon(QStringLiteral("macwindow"), QStringLiteral("Window"), bar));
    barRow->addWidget(icon(QStringLiteral("display"), QStringLiteral("Screen"), bar));
    auto* divider = new Blob(QSize(1, 16), 0, 0.35, bar);
    barRow->addSpacing(2);
    barRow->addWidget(divider, 0, Qt::AlignVCenter);
    barRow->addSpacing(2);
    auto* capture = new SoftCapsuleButton(QStringLiteral("Capture"), P::accent, S::small);
    barRow->addWidget(capture, 0, Qt::AlignVCenter);
    barMargins->addLayout(barRow);
    section(QStringLiteral("Bar · softGlassPanel(radius: 22) in SoftGlassGroup"), bar);

    // 5. Three cards.
    auto* cards = new QWidget;
    auto* cardsRow = new QHBoxLayout(cards);
    cardsRow->setContentsMargins(0, 0, 0, 0);
    cardsRow->setSpacing(12);
    for (int i = 0; i < 3; ++i) {
        auto* card = new SoftCard(16, 12, std::nullopt, SoftElevation::card);
        // The hover and appear helpers are kept in lists, one entry per card in card order.
        m_cardHovers << softHover(card, SoftHoverEffect::lift(1.02), true);
        // The delay grows with the index, so the cards come in one after another: the first at 0,
        // the second after one stagger step, the third after two.
        m_cardAppears << softAppear(card, i * SoftGlass::Motion::stagger);
        auto* title = text(QStringLiteral("Card %1").arg(i + 1), 13, QFont::DemiBold, card);
        auto* detail = text(QStringLiteral("Hairline, tight shadow"), 11, QFont::Normal, card);
        m_secondary << detail;
        card->contentLayout()->setSpacing(4);
        card->contentLayout()->addWidget(title);
        card->contentLayout()->addWidget(detail);
        // 24 is twice the 12 given to the card above, so the two numbers need to change together
        // to keep 150 for the content.
        card->setFixedWidth(150 + 24);
        cardsRow->addWidget(card);
    }
    cardsRow->addStretch(1);
    section(QStringLiteral("Card · softGlassCard() + softHover() + softAppear(delay:)"), cards);

    // 6. Show and hide a panel.
    auto* transition = new QWidget;
    // The fixed height keeps the section the same size while the panel inside it comes and goes.
    transition->setFixedHeight(110);
    auto* transitionColumn = new QVBoxLayout(transition);
    transitionColumn->setContentsMargins(0, 0, 0, 0);
    transitionColumn->setSpacing(8);
    m_toggle = new SoftCapsuleButton(QStringLiteral("Hide"), P::secondary, S::small);
    transitionColumn->addWidget(m_toggle, 0, Qt::AlignLeft);
    auto* popover = new SoftGlassPanel(22, SoftElevation::floating, SoftGlassMaterial::regular);
    popover->setPadding(16);
    popover->contentLayout()->addWidget(text(QStringLiteral("Popover-like panel"), 13, QFont::Normal, popover));
    m_popover = popover;
    transitionColumn->addWidget(popover, 0, Qt::AlignLeft);
    // The panel comes and goes with the full transition whatever the desktop's reduce-motion wish.
    m_popoverTransition = new SoftTransition(popover, false);
    transitionColumn->addStretch(1);
    // The button flips the stored state and leaves the rest to setShowsCard, so clicks and calls
    // from code take the same path.
    connect(m_toggle, &QAbstractButton::clicked, this, [this] { setShowsCard(!m_showsCard); });
    section(QStringLiteral("Transition · .softAppear(reduceMotion:)"), transition);

    // Takes up spare height when the viewport is taller than the content, which keeps the sections
    // together at the top.
    stack->addStretch(1);
    // The scroll area takes ownership of the page here, and with it of the widgets parented below
    // it.
    setWidget(m_page);
    restyle();
}

QString SoftGlassCatalog::segment() const
{
    return m_segmented->selection();
}

QString SoftGlassCatalog::note() const
{
    return m_note->text();
}

// Records the state, starts the transition and renames the button to the action that the next
// click performs. There is no early return for an unchanged value, so a repeated call passes the
// same state to the transition again.
void SoftGlassCatalog::setShowsCard(bool shows)
{
    m_showsCard = shows;
    // Showing and hiding use different curves. The false matches the one given to the transition,
    // so the full motion plays here as well.
    m_popoverTransition->setShown(shows, curveOf(shows ? SoftMotionRole::appear : SoftMotionRole::dismiss, false));
    m_toggle->setText(shows ? QStringLiteral("Hide") : QStringLiteral("Show"));
    // "Hide" and "Show" differ in width, so the layout has to ask the button for its size again.
    m_toggle->updateGeometry();
}

void SoftGlassCatalog::changeEvent(QEvent* event)
{
    // restyle changes the palettes of the page and the labels, never the catalog's own, so it does
    // not set off another palette change here and loop.
    if (event->type() == QEvent::PaletteChange)
        restyle();
    QScrollArea::changeEvent(event);
}

// Can be run any number of times: it derives each colour afresh from the catalog's current
// appearance and theme.
void SoftGlassCatalog::restyle()
{
    bool dark = isDark(this);
    QPalette page = m_page->palette();
    // A neutral grey page, about 28 of 255 in dark and 246 in light. It is fixed here rather than
    // taken from a theme token.
    page.setColor(
        QPalette::Window, QColor::fromRgbF(dark ? 0.11f : 0.965f, dark ? 0.11f : 0.965f, dark ? 0.11f : 0.965f));
    m_page->setPalette(page);
    auto tone = [&](QList<QLabel*>& labels, ThemeToken token) {
        for (auto* label : labels) {
            // Starts from the label's own palette and replaces a single role, so its other colours
            // survive. The colour is looked up through the catalog, which gives all labels of a
            // list the same tone.
            QPalette p = label->palette();
            p.setColor(QPalette::WindowText, themeColor(this, token));
            label->setPalette(p);
        }
    };
    tone(m_secondary, ThemeToken::textSecondary);
    tone(m_tertiary, ThemeToken::textTertiary);
}

}
