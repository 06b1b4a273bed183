#pragma once

#include "Quillmoor/Library/ShelfModel.h"
#include "QuillmoorKit/Shelf/LibrarySidebar.h"

#include <QListView>
#include <QStyledItemDelegate>

namespace quillmoor {

// Paints a shelf entry as a grid tile or a list row, with the hover action button.
class ShelfDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ShelfDelegate(QObject* parent = nullptr);
    void setLayout(qm::ShelfLayout layout) { m_layout = layout; }
    void setTileWidth(int width) { m_tileWidth = width; }
    int tileWidth() const { return m_tileWidth; }
    void setFocused(bool focused) { m_focused = focused; }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Where the action button of an entry drawn in `rect` sits.
    QRectF actionRect(const QRect& rect) const;
    static int tileHeight(int width);

private:
    void paintTile(QPainter& painter, const QStyleOptionViewItem& option, const ShelfRowData& row) const;
    void paintRow(QPainter& painter, const QStyleOptionViewItem& option, const ShelfRowData& row) const;

    qm::ShelfLayout m_layout = qm::ShelfLayout::grid;
    int m_tileWidth = 240;
    bool m_focused = false;
};

// The shelf as a grid of tiles or a list of rows. Arrow keys walk the entries in their flat order
// (up and down by the laid-out column count), Return opens, Space previews.
class ShelfView : public QListView {
    Q_OBJECT
public:
    static constexpr int minimumTileWidth = 220;
    static constexpr int maximumTileWidth = 320;
    // Where one column of the smallest tiles would leave wide gutters, two narrower ones fit.
    static constexpr int compactTileWidth = 180;
    static constexpr int spacing = 16;

    explicit ShelfView(ShelfModel* model, QWidget* parent = nullptr);
    void setShelfLayout(qm::ShelfLayout layout);
    qm::ShelfLayout shelfLayout() const { return m_layout; }
    int columns() const { return m_columns; }
    ShelfModel* shelfModel() const { return m_model; }
    // Selects the entry with this id, or nothing, and scrolls to it.
    void selectIdentifier(const std::optional<qm::UUID>& id);
    std::optional<qm::UUID> selectedIdentifier() const;

signals:
    void selectionMoved(std::optional<qm::UUID> id);
    void openRequested(int row);
    void previewRequested(int row);
    // The hover button: the primary action, or resuming the download.
    void actionRequested(int row);
    void menuRequested(int row, const QPoint& globalPosition);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void relayout();
    void select(std::optional<size_t> row);
    bool hitsAction(const QPoint& position, int* row) const;

    ShelfModel* m_model;
    ShelfDelegate* m_delegate;
    qm::ShelfLayout m_layout = qm::ShelfLayout::grid;
    int m_columns = 1;
    int m_pressedAction = -1;
};

}
