#pragma once

#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/Shelf/SnapshotViews.h"
#include "QuillmoorKit/Snapshots/SnapshotTimeline.h"

#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>

class QDialog;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace quillmoor {

class KitLabel;
class SnapshotRowView;
class NowRowView;

// Draws one row's lines and node, `gutterWidth` wide from the row's leading edge.
void paintTimelineGutter(QPainter& painter, const QWidget* widget, const qm::SnapshotGutter& gutter, int maxLane,
    double height, qm::SnapshotViews::Node node);

// One VM's snapshots as a timeline: lanes on the left, one row per snapshot, and a Now row on top
// when asked. Loads off the main thread whenever the VM's bundle or snapshot revision changes.
class SnapshotTimelineList : public QWidget {
    Q_OBJECT
public:
    SnapshotTimelineList(std::shared_ptr<qm::AppModel> model, std::shared_ptr<qm::VMItem> item, bool showsNow,
        QWidget* parent = nullptr);
    ~SnapshotTimelineList() override;

    // Shows another VM, from a fresh start.
    void setItem(std::shared_ptr<qm::VMItem> item);
    const std::shared_ptr<qm::VMItem>& item() const { return m_item; }
    const std::vector<qm::SnapshotTimelineRow>& rows() const { return m_rows; }
    const std::map<qm::UUID, int64_t>& sizes() const { return m_sizes; }
    bool isLoaded() const { return m_loaded; }
    int maxLane() const { return qm::SnapshotViews::maxLane(m_rows); }
    // What is shown, for tests: the Now row's status, the empty text, one row's detail line.
    QString nowStatus() const;
    QString shownEmptyText() const;
    SnapshotRowView* rowView(int index) const;

    // The row actions as a menu (the ellipsis button and the context menu).
    QMenu* makeActionsMenu(const qm::SnapshotTimelineRow& row, QWidget* parent);
    void beginRename(const qm::VMSnapshot& snapshot);
    QDialog* renameDialog() const { return m_renameDialog; }
    void commitRename();

signals:
    // After rows were stored, and after sizes were.
    void rowsLoaded();
    void sizesMeasured();

private:
    void watch();
    void keyMayHaveChanged();
    void load();
    void applyRows(std::vector<qm::SnapshotTimelineRow> rows);
    void applySizes(std::map<qm::UUID, int64_t> sizes);
    void rebuild();
    void refreshLive();
    std::string nowStatusText() const;
    void closeRename();
    static qm::Task<> loadTask(QPointer<SnapshotTimelineList> list, uint64_t generation, qm::VMBundle bundle,
        std::shared_ptr<qm::AppModel> model);

    std::shared_ptr<qm::AppModel> m_model;
    std::shared_ptr<qm::VMItem> m_item;
    bool m_showsNow;
    std::vector<qm::SnapshotTimelineRow> m_rows;
    std::map<qm::UUID, int64_t> m_sizes;
    bool m_loaded = false;
    std::optional<qm::VMSnapshot> m_renaming;
    std::string m_key;
    uint64_t m_generation = 0;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    std::vector<qm::Subscription> m_subscriptions;

    QVBoxLayout* m_column;
    NowRowView* m_now = nullptr;
    KitLabel* m_empty;
    std::map<qm::UUID, SnapshotRowView*> m_rowViews;
    QDialog* m_renameDialog = nullptr;
    QLineEdit* m_renameField = nullptr;
    QPushButton* m_renameButton = nullptr;
};

// The "Now" row above a VM's snapshots.
class NowRowView : public QWidget {
    Q_OBJECT
public:
    explicit NowRowView(QWidget* parent = nullptr);
    void set(const qm::SnapshotGutter& gutter, int maxLane, const QString& status);
    QString status() const { return m_status; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    qm::SnapshotGutter m_gutter;
    int m_maxLane = 0;
    QString m_status;
};

// One snapshot: gutter, name with its badges, date and size, and the actions button on hover.
class SnapshotRowView : public QWidget {
    Q_OBJECT
public:
    SnapshotRowView(SnapshotTimelineList* list, QWidget* parent = nullptr);
    void set(
        const qm::SnapshotTimelineRow& row, const qm::SnapshotGutter& gutter, int maxLane, std::optional<int64_t> size);
    const qm::SnapshotTimelineRow& row() const { return m_row; }
    QString detailText() const;
    bool isHovering() const { return m_hovering; }
    QWidget* actionsButton() const;
    // The row actions for assistive technology: the enabled titles, and running one by title.
    QStringList accessibleActions() const;
    void runAccessibleAction(const QString& title);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateIcon();
    struct Layout {
        QRectF name, running, automatic, detail;
        QString shownName;
    };
    Layout layoutNow() const;
    void setHovering(bool hovering);

    SnapshotTimelineList* m_list;
    qm::SnapshotTimelineRow m_row;
    qm::SnapshotGutter m_gutter;
    int m_maxLane = 0;
    std::optional<int64_t> m_size;
    bool m_hovering = false;
    QToolButton* m_actions;
};

}
