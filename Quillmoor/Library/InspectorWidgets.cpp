/*
 * Draws and lays out the inspector's small parts: a VM's screen with its round button, the state
 * pill, symbol notices, the facts grid, a wrapping layout and tinted labels. The painted widgets
 * keep a copy of what they were last given and ask for a repaint, so painting and hit testing work
 * from the same state. Colours are looked up at paint time, except in the labels, which write
 * theirs into their palette and renew it on palette, parent and show events. The wrapping layout
 * gets sizes and positions from the kit's flow rule and applies them to its items.
 */
#include "Quillmoor/Library/InspectorWidgets.h"

#include "Quillmoor/Library/ShelfPainting.h"
#include "QuillmoorKit/Shelf/Organize.h"
#include "TarnwellUI/Theme/TarnwellPainting.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Theme/TarnwellSymbol.h"
#include "TarnwellUI/Tokens/TarnwellType.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

namespace quillmoor {

using namespace tarnwell;

ScreenWidget::ScreenWidget(double radius, QWidget* parent)
    : QWidget(parent)
    , m_radius(radius)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setMouseTracking(true);
}

// This name hides QWidget::show() for callers holding a ScreenWidget; they reach plain showing
// through setVisible(true).
void ScreenWidget::show(std::shared_ptr<qm::VMItem> item, std::shared_ptr<const qm::VMThumbnail> picture,
    const qm::VMPresentation& shown, const qm::OSGlyphFace& glyph, bool offersAction)
{
    m_item = std::move(item);
    m_picture = std::move(picture);
    m_shown = shown;
    m_glyph = glyph;
    // True only when there is an action to run, so paintEvent may dereference primaryAction on
    // this flag alone.
    m_offersAction = offersAction && shown.primaryAction;
    if (m_shown.primaryAction) {
        auto title = QString::fromUtf8(qm::title(*m_shown.primaryAction).data());
        setToolTip(m_offersAction ? title : QString());
    }
    update();
}

// A 52 by 52 square centred on the painted screen, not on the widget. Painting and hit testing
// both use it, so they agree.
QRectF ScreenWidget::buttonRect() const
{
    QRectF screen = ShelfPainting::screenRect(rect());
    return { screen.center() - QPointF(26, 26), QSizeF(52, 52) };
}

void ScreenWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    bool dark = isDark(this);
    QRectF screen = ShelfPainting::screenRect(rect());
    // Without an item the picture is withheld, even if one was passed.
    ShelfPainting::paintBoxScreen(painter, screen, m_radius, m_shown, m_item ? m_picture : nullptr, m_glyph, dark,
        themeColor(this, ThemeToken::textSecondary));
    if (m_offersAction) {
        auto circle = buttonRect();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The shadow goes down first so that the disc covers its middle.
        paintShadow(painter, capsule(circle), SoftShadowLayer { 0.2, 8, 2 });
        painter.setBrush(dark ? QColor(40, 44, 52, 230) : QColor(255, 255, 255, 240));
        painter.drawEllipse(circle);
        QRectF glyph(circle.center() - QPointF(10, 10), QSizeF(20, 20));
        paintSymbol(painter, QString::fromUtf8(qm::symbolName(*m_shown.primaryAction).data()), glyph,
            dark ? Qt::white : QColor(0x1F, 0x24, 0x2D), 2);
    }
}

void ScreenWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_offersAction && event->button() == Qt::LeftButton) {
        QPointF offset = event->position() - buttonRect().center();
        // Measures from the centre against the disc's radius, so the square's corners don't count:
        // an offset of (20, 20) is about 28.3 away and misses, while (18, 18) is about 25.5 and
        // hits.
        if (std::hypot(offset.x(), offset.y()) <= 26) {
            Q_EMIT actionClicked();
            return;
        }
    }
    QWidget::mouseReleaseEvent(event);
}

PillWidget::PillWidget(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PillWidget::setPresentation(const qm::VMPresentation& shown)
{
    m_shown = shown;
    setVisible(shown.pillLabel.has_value());
    // The size hint depends on the presentation, so the parent layout has to ask for it again.
    updateGeometry();
    update();
}

QString PillWidget::text() const
{
    return m_shown.pillLabel ? QString::fromStdString(*m_shown.pillLabel) : QString();
}

QSize PillWidget::sizeHint() const
{
    // toSize() rounds to nearest and may lose a fraction; the extra pixel makes up for it, so 50.4
    // becomes 50, then 51.
    return ShelfPainting::pillSize(m_shown).toSize() + QSize(1, 1);
}

void PillWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    ShelfPainting::paintStatePill(
        painter, QPointF(0, 0), m_shown, isDark(this), themeColor(this, ThemeToken::textSecondary));
}

InspectorNoticeLabel::InspectorNoticeLabel(QWidget* parent)
    : QWidget(parent)
    , m_label(new QLabel(this))
{
    auto* row = new QHBoxLayout(this);
    // The left margin holds the 16 pixel symbol and a 6 pixel gap.
    row->setContentsMargins(22, 0, 0, 0);
    m_label->setWordWrap(true);
    m_label->setFont(TarnwellType::font(TarnwellType::Style::callout));
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(m_label);
}

void InspectorNoticeLabel::set(const QString& symbol, const QString& text, qm::VMStatus::Tone tone)
{
    m_symbol = symbol;
    m_tone = tone;
    m_label->setText(text);
    update();
}

void InspectorNoticeLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QColor color = m_tone == qm::VMStatus::Tone::none ? themeColor(this, ThemeToken::textSecondary)
                                                      : ShelfPainting::toneColor(m_tone, isDark(this));
    // Centres the symbol on the first line, wherever the text wraps: a line height of 20 puts its
    // top at 2.
    int line = QFontMetrics(m_label->font()).height();
    paintSymbol(painter, m_symbol, QRectF(0, (line - 16) / 2.0, 16, 16), color, 1.5);
}

FlowLayout::FlowLayout(QWidget* parent, int spacing)
    : QLayout(parent)
    , m_spacing(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items, and takeAt hands each one over until it returns null. Deleting a
// widget's item leaves the widget to its parent.
FlowLayout::~FlowLayout()
{
    while (auto* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item)
{
    m_items.push_back(item);
}

QLayoutItem* FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < count() ? m_items[size_t(index)] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= count())
        return nullptr;
    auto* item = m_items[size_t(index)];
    m_items.erase(m_items.begin() + index);
    return item;
}

namespace {

    // Hidden widgets keep an entry of zero size, so that index i means the same child here, in the
    // placed points and in m_items.
    std::vector<qm::FlowLayout::Size> sizes(const std::vector<QLayoutItem*>& items)
    {
        std::vector<qm::FlowLayout::Size> result;
        for (auto* item : items) {
            if (item->widget() && item->widget()->isHidden())
                result.push_back({ 0, 0 });
            else
                result.push_back({ double(item->sizeHint().width()), double(item->sizeHint().height()) });
        }
        return result;
    }

}

QSize FlowLayout::sizeHint() const
{
    auto size = qm::FlowLayout::sizeThatFits(sizes(m_items), std::nullopt, m_spacing);
    return { int(std::ceil(size.width)), int(std::ceil(size.height)) };
}

QSize FlowLayout::minimumSize() const
{
    int width = 0;
    for (auto* item : m_items)
        width = std::max(width, item->sizeHint().width());
    // A child 200 wide gives a minimum width of 120 with the height needed at 200; one 80 wide
    // gives 80 with the height needed at 120.
    return { std::min(width, 120), heightForWidth(std::max(width, 120)) };
}

int FlowLayout::heightForWidth(int width) const
{
    return int(std::ceil(qm::FlowLayout::sizeThatFits(sizes(m_items), double(width), m_spacing).height));
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    auto all = sizes(m_items);
    // QRect::right() is left + width - 1, so one is added to get the true edge: left 10 and width
    // 100 give 109, and 110 is passed.
    auto points = qm::FlowLayout::place(all, rect.left(), rect.top(), rect.right() + 1, m_spacing);
    for (size_t i = 0; i < m_items.size(); ++i)
        m_items[i]->setGeometry(
            QRect(QPoint(int(points[i].x), int(points[i].y)), QSize(int(all[i].width), int(all[i].height))));
}

namespace {

    // Lets a widget be larger than its grid cell by m_bleed on each side. The grid is told sizes
    // without the bleed, and the widget is placed with it.
    class BleedingItem : public QWidgetItem {
    public:
        BleedingItem(QWidget* widget, int bleed)
            : QWidgetItem(widget)
            , m_bleed(bleed)
        {
        }
        QSize sizeHint() const override { return inner(QWidgetItem::sizeHint()); }
        QSize minimumSize() const override { return inner(QWidgetItem::minimumSize()); }
        QSize maximumSize() const override { return inner(QWidgetItem::maximumSize()); }
        int heightForWidth(int width) const override
        {
            // The widget is asked at its real width and the bleed is taken off the answer: a cell
            // 100 wide with a bleed of 4 asks at 108, and 58 becomes 50. A negative answer means
            // no height for width and passes unchanged.
            int height = QWidgetItem::heightForWidth(width + 2 * m_bleed);
            return height < 0 ? height : height - 2 * m_bleed;
        }
        void setGeometry(const QRect& rect) override
        {
            widget()->setGeometry(rect.adjusted(-m_bleed, -m_bleed, m_bleed, m_bleed));
        }
        // Undoes the growth in setGeometry, so the grid reads back the cell it assigned.
        QRect geometry() const override
        {
            return QWidgetItem::geometry().adjusted(m_bleed, m_bleed, -m_bleed, -m_bleed);
        }

    private:
        QSize inner(QSize size) const
        {
            // Caps huge layout maximums before shrinking, and stops small sizes from going
            // negative: 6 by 20 with a bleed of 4 gives 0 by 12.
            return size.boundedTo(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX))
                .shrunkBy({ m_bleed, m_bleed, m_bleed, m_bleed })
                .expandedTo({ 0, 0 });
        }
        int m_bleed;
    };

}

FactsGrid::FactsGrid(QWidget* parent)
    : QWidget(parent)
    , m_grid(new QGridLayout(this))
{
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setHorizontalSpacing(12);
    m_grid->setVerticalSpacing(8);
    m_grid->setColumnStretch(1, 1);
}

void FactsGrid::addRow(QLabel* label, QWidget* value, int bleed)
{
    label->setParent(this);
    // The bleeding branch relies on this, since adding a ready-made item does not reparent its
    // widget.
    value->setParent(this);
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    // The next free row; it starts again at 0 after clear().
    int at = int(m_rows.size());
    m_grid->addWidget(label, at, 0);
    if (bleed > 0) {
        // A layout shows only the widgets it is given itself.
        m_grid->addItem(new BleedingItem(value, bleed), at, 1);
        value->show();
    } else
        m_grid->addWidget(value, at, 1);
    m_rows.push_back({ label, value });
}

void FactsGrid::clear()
{
    for (auto& row : m_rows) {
        // Removing the widget from the grid also deletes its layout item, the bleeding kind
        // included.
        m_grid->removeWidget(row.label);
        m_grid->removeWidget(row.value);
        // Deletion waits for the event loop, so the old rows are hidden now or they would show
        // among new ones. The delay also lets a control in a row cause clear() from its own
        // signal.
        row.label->hide();
        row.value->hide();
        row.label->deleteLater();
        row.value->deleteLater();
    }
    m_rows.clear();
}

KitLabel::KitLabel(const QString& text, int style, Tone tone, QWidget* parent)
    : QLabel(text, parent)
    , m_tone(tone)
{
    // The int must be a valid TarnwellType::Style value; the cast doesn't check it.
    setFont(TarnwellType::font(TarnwellType::Style(style)));
    restyle();
}

void KitLabel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
        restyle();
    QLabel::changeEvent(event);
}

void KitLabel::showEvent(QShowEvent* event)
{
    restyle();
    QLabel::showEvent(event);
}

void KitLabel::restyle()
{
    // Primary text keeps the palette it inherits.
    if (m_tone == Tone::primary)
        return;
    auto token = m_tone == Tone::secondary ? ThemeToken::textSecondary : ThemeToken::textTertiary;
    QPalette palette = this->palette();
    auto color = themeColor(this, token);
    // setPalette below sends a PaletteChange, which leads back here through changeEvent; finding
    // the colour already set ends that loop.
    if (palette.color(QPalette::WindowText) == color)
        return;
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    setPalette(palette);
}

}
