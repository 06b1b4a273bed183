#include "Quillmoor/Library/ShelfView.h"

#include "Quillmoor/Library/RemotePainting.h"
#include "Quillmoor/Library/ShelfPainting.h"
#include "QuillmoorKit/Library/Tags.h"
#include "TarnwellUI/Theme/TarnwellPainting.h"
#include "TarnwellUI/Theme/TarnwellStyle.h"
#include "TarnwellUI/Theme/TarnwellSymbol.h"
#include "TarnwellUI/Tokens/TarnwellAccent.h"
#include "TarnwellUI/Tokens/TarnwellType.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>

namespace quillmoor {

using namespace tarnwell;
namespace Paint = ShelfPainting;

namespace {

    constexpr int tilePadding = 12;
    constexpr int rowHeight = 56;

    QColor surfaceColor(const QWidget* widget)
    {
        return themeColor(widget, ThemeToken::surface, hexColor(isDark(widget) ? 0x262B34 : 0xFFFFFF));
    }

    void paintAction(QPainter& painter, const QRectF& circle, const QString& symbol, bool dark)
    {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(dark ? QColor(40, 44, 52, 225) : QColor(255, 255, 255, 235));
        paintShadow(painter, capsule(circle), SoftShadowLayer { 0.18, 6, 2 });
        painter.drawEllipse(circle);
        double glyph = circle.width() * 0.4;
        paintSymbol(painter, symbol, QRectF(circle.center() - QPointF(glyph / 2, glyph / 2), QSizeF(glyph, glyph)),
            dark ? Qt::white : QColor(0x1F, 0x24, 0x2D), 2);
        painter.restore();
    }

    QString actionSymbol(const ShelfRowData& row)
    {
        if (row.shown.offersResumeDownload)
            return QStringLiteral("arrow.down");
        if (row.shown.primaryAction)
            return QString::fromUtf8(qm::symbolName(*row.shown.primaryAction).data());
        return {};
    }

    QString elided(const QFont& font, const QString& text, double width, Qt::TextElideMode mode = Qt::ElideRight)
    {
        return QFontMetricsF(font).elidedText(text, mode, std::max(0.0, width));
    }

}

ShelfDelegate::ShelfDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

int ShelfDelegate::tileHeight(int width)
{
    double screen = (width - 2 * tilePadding) / 1.6;
    return int(std::ceil(tilePadding + screen + 8 + 22 + 6 + 16 + tilePadding));
}

QSize ShelfDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    if (m_layout == qm::ShelfLayout::list)
        return { std::max(200, option.rect.width()), rowHeight };
    return { m_tileWidth, tileHeight(m_tileWidth) };
}

QRectF ShelfDelegate::actionRect(const QRect& rect) const
{
    if (m_layout == qm::ShelfLayout::list)
        return QRectF(rect.right() - 12 - 24, rect.center().y() - 12, 24, 24);
    // In the picture's bottom trailing corner: the middle of the picture is where people click to
    // select the VM.
    QRectF inner = QRectF(rect).adjusted(tilePadding, tilePadding, -tilePadding, -tilePadding);
    double screen = inner.width() / 1.6;
    return QRectF(inner.right() - 8 - 44, inner.top() + screen - 8 - 44, 44, 44);
}

void ShelfDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* model = qobject_cast<const ShelfModel*>(index.model());
    if (!model)
        return;
    const auto& row = model->rowAt(index.row());
    if (m_layout == qm::ShelfLayout::list)
        paintRow(*painter, option, row);
    else
        paintTile(*painter, option, row);
}

void ShelfDelegate::paintTile(QPainter& painter, const QStyleOptionViewItem& option, const ShelfRowData& row) const
{
    const QWidget* widget = option.widget;
    bool dark = isDark(widget);
    bool selected = option.state & QStyle::State_Selected;
    bool hovering = option.state & QStyle::State_MouseOver;
    QColor text = themeColor(widget, ThemeToken::text);
    QColor secondary = themeColor(widget, ThemeToken::textSecondary);
    QRectF card = QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(surfaceColor(widget));
    painter.drawPath(roundedRect(card, 12));
    QColor ring;
    if (selected) {
        ring = accentOf(widget).dark;
        if (!m_focused)
            ring.setAlphaF(0.6);
    } else if (auto tag = row.config ? qm::primaryTagColor(*row.config) : std::nullopt) {
        ring = Paint::swatch(*tag);
        ring.setAlphaF(increasedContrast() ? 1.0 : 0.7);
    } else {
        ring = Paint::hairline(widget);
    }
    strokeInside(painter, card, 12, ring, selected ? 2 : 1);

    QRectF inner = card.adjusted(tilePadding, tilePadding, -tilePadding, -tilePadding);
    QRectF screen(inner.topLeft(), QSizeF(inner.width(), inner.width() / 1.6));
    if (row.entry.vm) {
        Paint::paintBoxScreen(painter, screen, 8, row.shown, row.picture, row.facts.glyph, dark, secondary);
        if (hovering) {
            auto symbol = actionSymbol(row);
            if (!symbol.isEmpty())
                paintAction(painter, actionRect(option.rect), symbol, dark);
        }
    } else {
        RemotePainting::paintScreen(painter, screen, 8, row.entry.remote->provider, dark);
        if (hovering && row.entry.remote->sshTarget().isValid())
            paintAction(painter, actionRect(option.rect), QStringLiteral("terminal"), dark);
    }

    // Name row: icon, name, badge, pill.
    double y = screen.bottom() + 8;
    QRectF nameRow(inner.left(), y, inner.width(), 22);
    QRectF icon(nameRow.left(), nameRow.center().y() - 8, 16, 16);
    if (row.entry.vm)
        Paint::paintVMIcon(painter, icon, *row.entry.vm, dark);
    else
        RemotePainting::paintGlyph(painter, icon, row.entry.remote->provider, dark);
    double nameLeft = icon.right() + 8;
    bool locked = row.facts.readable && row.facts.isTemplate;
    auto headline = TarnwellType::font(TarnwellType::Style::headline);
    // The name comes first: a pill that would cut it moves onto the picture's top corner.
    bool beside = Paint::pillFitsBeside(row.shown,
        QFontMetricsF(headline).horizontalAdvance(QString::fromStdString(row.facts.name)) + (locked ? 18 : 0), 4,
        nameRow.right() - nameLeft);
    auto pill = Paint::pillSize(row.shown);
    double nameRight = nameRow.right() - (pill.isEmpty() || !beside ? 0 : pill.width() + 4);
    if (locked)
        nameRight -= 18;
    painter.setFont(headline);
    painter.setPen(text);
    auto name = elided(headline, QString::fromStdString(row.facts.name), nameRight - nameLeft);
    painter.drawText(QRectF(nameLeft, nameRow.top(), nameRight - nameLeft, nameRow.height()),
        Qt::AlignVCenter | Qt::AlignLeft, name);
    if (locked) {
        double after = nameLeft + QFontMetricsF(headline).horizontalAdvance(name) + 6;
        paintSymbol(painter, QStringLiteral("lock.fill"), QRectF(after, nameRow.center().y() - 6, 12, 12), secondary);
    }
    if (!pill.isEmpty() && beside) {
        Paint::paintStatePill(painter,
            QPointF(nameRow.right() - pill.width(), nameRow.center().y() - pill.height() / 2), row.shown, dark,
            secondary);
    } else if (!pill.isEmpty()) {
        QColor backing = surfaceColor(widget);
        backing.setAlphaF(0.92f);
        Paint::paintStatePill(painter, screen.topLeft() + QPointF(8, 8), row.shown, dark, secondary, backing);
    }

    auto footnote = TarnwellType::font(TarnwellType::Style::footnote);
    painter.setFont(footnote);
    painter.setPen(secondary);
    QString status = QString::fromStdString(row.shown.statusLine);
    painter.drawText(QRectF(inner.left(), nameRow.bottom() + 6, inner.width(), 16), Qt::AlignVCenter | Qt::AlignLeft,
        elided(footnote, status, inner.width(), row.entry.remote ? Qt::ElideMiddle : Qt::ElideRight));
    painter.restore();
}

void ShelfDelegate::paintRow(QPainter& painter, const QStyleOptionViewItem& option, const ShelfRowData& row) const
{
    const QWidget* widget = option.widget;
    bool dark = isDark(widget);
    bool selected = option.state & QStyle::State_Selected;
    QColor text = themeColor(widget, ThemeToken::text);
    QColor secondary = themeColor(widget, ThemeToken::textSecondary);
    QRectF rect = QRectF(option.rect).adjusted(8, 2, -8, -2);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (selected || (option.state & QStyle::State_MouseOver)) {
        QColor fill = accentOf(widget).dark;
        fill.setAlphaF(selected ? (m_focused ? 0.22 : 0.14) : 0.06);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawPath(roundedRect(rect, 8));
    }
    QRectF content = rect.adjusted(8, 4, -8, -4);
    QRectF screen(content.left(), content.top(), 64, content.height());
    screen = Paint::screenRect(screen);
    screen.moveLeft(content.left());
    if (row.entry.vm) {
        auto small = row.shown;
        if (small.overlay == qm::ScreenOverlay::progress || small.overlay == qm::ScreenOverlay::glyph)
            small.overlay = qm::ScreenOverlay::none;
        Paint::paintBoxScreen(painter, screen, 4, small, row.picture, row.facts.glyph, dark, secondary);
    } else {
        RemotePainting::paintScreen(painter, screen, 4, row.entry.remote->provider, dark);
    }
    QRectF icon(screen.right() + 12, content.center().y() - 8, 16, 16);
    if (row.entry.vm)
        Paint::paintVMIcon(painter, icon, *row.entry.vm, dark);
    else
        RemotePainting::paintGlyph(painter, icon, row.entry.remote->provider, dark);

    double right = content.right();
    // Rows offer the primary action only, never resuming a download.
    QString symbol = row.entry.vm && row.shown.primaryAction
        ? QString::fromUtf8(qm::symbolName(*row.shown.primaryAction).data())
        : QString();
    if (!symbol.isEmpty()) {
        auto button = actionRect(option.rect);
        paintSymbol(painter, symbol, button.adjusted(4, 4, -4, -4), secondary, 1.6);
        right = button.left() - 8;
    } else if (row.entry.remote) {
        // Shown dimmed while ssh couldn't start, like a disabled button.
        auto button = actionRect(option.rect);
        QColor ink = secondary;
        if (!row.entry.remote->sshTarget().isValid())
            ink.setAlphaF(ink.alphaF() * 0.4);
        paintSymbol(painter, QStringLiteral("terminal"), button.adjusted(4, 4, -4, -4), ink, 1.6);
        right = button.left() - 8;
    }
    auto pill = Paint::pillSize(row.shown);
    if (!pill.isEmpty()) {
        Paint::paintStatePill(painter, QPointF(right - pill.width(), content.center().y() - pill.height() / 2),
            row.shown, dark, secondary);
        right -= pill.width() + 8;
    }
    double left = icon.right() + 12;
    QFont body = TarnwellType::font(TarnwellType::Style::body);
    painter.setFont(body);
    painter.setPen(text);
    bool locked = row.facts.readable && row.facts.isTemplate;
    auto name = elided(body, QString::fromStdString(row.facts.name), right - left - (locked ? 18 : 0));
    painter.drawText(QRectF(left, content.top() + 2, right - left, 20), Qt::AlignVCenter | Qt::AlignLeft, name);
    if (locked)
        paintSymbol(painter, QStringLiteral("lock.fill"),
            QRectF(left + QFontMetricsF(body).horizontalAdvance(name) + 4, content.top() + 6, 12, 12), secondary);
    auto footnote = TarnwellType::font(TarnwellType::Style::footnote);
    painter.setFont(footnote);
    painter.setPen(secondary);
    QString status = QString::fromStdString(row.shown.statusLine);
    painter.drawText(QRectF(left, content.top() + 24, right - left, 18), Qt::AlignVCenter | Qt::AlignLeft,
        elided(footnote, status, right - left, row.entry.remote ? Qt::ElideMiddle : Qt::ElideRight));
    painter.restore();
}

ShelfView::ShelfView(ShelfModel* model, QWidget* parent)
    : QListView(parent)
    , m_model(model)
    , m_delegate(new ShelfDelegate(this))
{
    setObjectName(QStringLiteral("shelf"));
    setModel(model);
    setItemDelegate(m_delegate);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    setFrameShape(QFrame::NoFrame);
    setUniformItemSizes(true);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    viewport()->setAutoFillBackground(false);
    // The bar lies over the tiles while they scroll and is gone when nothing does, so it never
    // takes a column's width.
    useOverlayScrollBars(this);
    setShelfLayout(qm::ShelfLayout::grid);
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        if (current.isValid())
            Q_EMIT selectionMoved(m_model->rowAt(current.row()).entry.id());
    });
}

void ShelfView::setShelfLayout(qm::ShelfLayout layout)
{
    m_layout = layout;
    m_delegate->setLayout(layout);
    if (layout == qm::ShelfLayout::grid) {
        setViewMode(QListView::IconMode);
        setFlow(QListView::LeftToRight);
        setWrapping(true);
        // The view puts the spacing before each tile and above each row: the gap between tiles
        // and the margin round the grid.
        setSpacing(spacing);
        setViewportMargins(0, 0, 0, 0);
    } else {
        setViewMode(QListView::ListMode);
        setFlow(QListView::TopToBottom);
        setWrapping(false);
        setSpacing(0);
        setViewportMargins(0, 8, 0, 8);
    }
    setMovement(QListView::Static);
    relayout();
}

void ShelfView::relayout()
{
    // The whole width the window gives the shelf: the overlay bar takes none of it.
    int width = contentsRect().width();
    m_columns = qm::ShelfEntries::gridColumns(width, minimumTileWidth, spacing);
    if (m_columns == 1)
        m_columns = std::min(2, qm::ShelfEntries::gridColumns(width, compactTileWidth, spacing));
    if (m_layout == qm::ShelfLayout::grid) {
        // The view wraps a row whose last tile and spacing reach its right edge: one pixel spare.
        int tile = (width - 1 - spacing * (m_columns + 1)) / m_columns;
        tile = std::clamp(tile, 120, maximumTileWidth);
        // What the row leaves over goes to both sides, so the grid sits in the middle.
        int spare = std::max(0, width - (m_columns * (tile + spacing) + spacing));
        QMargins margins(spare / 2, 0, 0, 0);
        if (margins != viewportMargins())
            setViewportMargins(margins);
        if (tile != m_delegate->tileWidth()) {
            m_delegate->setTileWidth(tile);
            // The view keeps the first tile's size for all of them: a new width needs a new one.
            setUniformItemSizes(false);
            setUniformItemSizes(true);
            if (m_model->rowCount() > 0)
                Q_EMIT m_delegate->sizeHintChanged(m_model->index(0));
        }
    } else {
        m_columns = 1;
    }
    scheduleDelayedItemsLayout();
    viewport()->update();
}

void ShelfView::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    relayout();
}

std::optional<qm::UUID> ShelfView::selectedIdentifier() const
{
    auto current = selectionModel()->selectedIndexes();
    if (current.isEmpty())
        return std::nullopt;
    return m_model->rowAt(current.first().row()).entry.id();
}

void ShelfView::selectIdentifier(const std::optional<qm::UUID>& id)
{
    auto row = m_model->rowOf(id);
    if (!row) {
        selectionModel()->clearSelection();
        return;
    }
    auto at = m_model->index(*row);
    if (selectionModel()->isSelected(at) && currentIndex() == at)
        return;
    selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect);
    scrollTo(at, QAbstractItemView::EnsureVisible);
}

void ShelfView::select(std::optional<size_t> row)
{
    if (!row)
        return;
    auto at = m_model->index(int(*row));
    selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect);
    scrollTo(at, QAbstractItemView::EnsureVisible);
}

void ShelfView::keyPressEvent(QKeyEvent* event)
{
    auto current = selectionModel()->selectedIndexes();
    std::optional<size_t> selected;
    if (!current.isEmpty())
        selected = size_t(current.first().row());
    size_t count = size_t(m_model->rowCount());
    long vertical = m_layout == qm::ShelfLayout::grid ? m_columns : 1;
    switch (event->key()) {
    case Qt::Key_Left:
        if (m_layout == qm::ShelfLayout::grid)
            return select(qm::ShelfEntries::moveSelection(count, selected, -1));
        break;
    case Qt::Key_Right:
        if (m_layout == qm::ShelfLayout::grid)
            return select(qm::ShelfEntries::moveSelection(count, selected, 1));
        break;
    case Qt::Key_Up:
        return select(qm::ShelfEntries::moveSelection(count, selected, -vertical));
    case Qt::Key_Down:
        return select(qm::ShelfEntries::moveSelection(count, selected, vertical));
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (selected) {
            Q_EMIT openRequested(int(*selected));
            return;
        }
        break;
    case Qt::Key_Space:
        if (selected && m_model->rowAt(int(*selected)).entry.vm) {
            Q_EMIT previewRequested(int(*selected));
            return;
        }
        break;
    default:
        break;
    }
    event->ignore();
}

bool ShelfView::hitsAction(const QPoint& position, int* row) const
{
    auto at = indexAt(position);
    if (!at.isValid())
        return false;
    const auto& data = m_model->rowAt(at.row());
    bool offers = m_layout == qm::ShelfLayout::grid ? (data.shown.offersResumeDownload || data.shown.primaryAction)
                                                    : data.shown.primaryAction.has_value();
    if (data.entry.remote)
        offers = data.entry.remote->sshTarget().isValid();
    if (!offers)
        return false;
    auto circle = m_delegate->actionRect(visualRect(at));
    QPointF offset = QPointF(position) - circle.center();
    if (std::hypot(offset.x(), offset.y()) > circle.width() / 2)
        return false;
    *row = at.row();
    return true;
}

bool ShelfView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        int row = -1;
        if (hitsAction(help->pos(), &row) && m_model->rowAt(row).entry.remote) {
            QToolTip::showText(help->globalPos(), QStringLiteral("Open SSH"), viewport());
            return true;
        }
    }
    return QListView::viewportEvent(event);
}

void ShelfView::mousePressEvent(QMouseEvent* event)
{
    int row = -1;
    if (event->button() == Qt::LeftButton && hitsAction(event->position().toPoint(), &row)) {
        m_pressedAction = row;
        event->accept();
        return;
    }
    m_pressedAction = -1;
    QListView::mousePressEvent(event);
    if (!indexAt(event->position().toPoint()).isValid() && event->button() == Qt::LeftButton)
        setFocus(Qt::MouseFocusReason);
}

void ShelfView::mouseReleaseEvent(QMouseEvent* event)
{
    int row = -1;
    if (m_pressedAction >= 0 && hitsAction(event->position().toPoint(), &row) && row == m_pressedAction) {
        m_pressedAction = -1;
        Q_EMIT actionRequested(row);
        event->accept();
        return;
    }
    m_pressedAction = -1;
    QListView::mouseReleaseEvent(event);
}

void ShelfView::mouseDoubleClickEvent(QMouseEvent* event)
{
    int row = -1;
    if (hitsAction(event->position().toPoint(), &row))
        return;
    auto at = indexAt(event->position().toPoint());
    if (at.isValid() && event->button() == Qt::LeftButton) {
        Q_EMIT openRequested(at.row());
        return;
    }
    QListView::mouseDoubleClickEvent(event);
}

void ShelfView::contextMenuEvent(QContextMenuEvent* event)
{
    auto at = indexAt(event->pos());
    if (!at.isValid())
        return;
    selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect);
    Q_EMIT menuRequested(at.row(), event->globalPos());
}

void ShelfView::focusInEvent(QFocusEvent* event)
{
    m_delegate->setFocused(true);
    QListView::focusInEvent(event);
    viewport()->update();
}

void ShelfView::focusOutEvent(QFocusEvent* event)
{
    m_delegate->setFocused(false);
    QListView::focusOutEvent(event);
    viewport()->update();
}

}
