#pragma once

#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/Shelf/SnapshotViews.h"

#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>
#include <vector>

class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace quillmoor {

class SnapshotTimelineList;

// One VM's card in the library-wide snapshot list: its icon and name, which select it, and its
// timeline without the Now row.
class SnapshotCard : public QWidget {
    Q_OBJECT
public:
    SnapshotCard(std::shared_ptr<qm::AppModel> model, std::shared_ptr<qm::VMItem> item, QWidget* parent = nullptr);
    const std::shared_ptr<qm::VMItem>& item() const { return m_item; }
    SnapshotTimelineList* timeline() const { return m_timeline; }
    QWidget* heading() const { return m_heading; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::shared_ptr<qm::VMItem> m_item;
    QWidget* m_heading;
    SnapshotTimelineList* m_timeline;
};

// Where a VM's card goes on the Snapshots page: a placeholder of a card's usual height until it
// first scrolls into view, then the card itself.
class SnapshotCardSlot : public QWidget {
public:
    static constexpr int placeholderHeight = 180;
    SnapshotCardSlot(std::shared_ptr<qm::VMItem> item, QWidget* parent = nullptr);
    const std::shared_ptr<qm::VMItem>& item() const { return m_item; }
    SnapshotCard* card() const { return m_card; }
    void fill(const std::shared_ptr<qm::AppModel>& model);

private:
    std::shared_ptr<qm::VMItem> m_item;
    SnapshotCard* m_card = nullptr;
};

// The library window's Snapshots page: a card for every VM with at least one snapshot, in
// library order, or "No Snapshots". Gathers again whenever a VM comes, goes, moves or its
// snapshots change. A card and its timeline are made only once it scrolls into view, so a large
// library opens the page as fast as a small one.
class SnapshotsLibraryView : public QWidget {
    Q_OBJECT
public:
    explicit SnapshotsLibraryView(std::shared_ptr<qm::AppModel> model, QWidget* parent = nullptr);
    ~SnapshotsLibraryView() override;

    const std::vector<qm::UUID>& withSnapshots() const { return m_withSnapshots; }
    bool isLoaded() const { return m_loaded; }
    bool showsEmptyState() const;
    // The cards made so far, in page order.
    std::vector<SnapshotCard*> cards() const;
    // Every VM's place on the page, made or not.
    size_t slotCount() const { return m_cards.size(); }

signals:
    void gathered();

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void scheduleFill();
    void fillVisible();
    void keyMayHaveChanged();
    void apply(std::vector<qm::UUID> ids);
    static qm::Task<> gatherTask(QPointer<SnapshotsLibraryView> view, uint64_t generation,
        std::shared_ptr<const std::vector<qm::SnapshotViews::GatherEntry>> items, std::shared_ptr<qm::AppModel> model);

    std::shared_ptr<qm::AppModel> m_model;
    std::vector<qm::UUID> m_withSnapshots;
    bool m_loaded = false;
    // What the last gathering looked at: the library in order, and the snapshot revisions.
    std::shared_ptr<const std::vector<qm::SnapshotViews::GatherEntry>> m_gathered;
    std::map<qm::UUID, int64_t> m_gatheredRevisions;
    uint64_t m_generation = 0;
    std::vector<qm::Subscription> m_subscriptions;
    QStackedLayout* m_stack;
    QWidget* m_empty;
    QScrollArea* m_scroll;
    QVBoxLayout* m_column;
    QWidget* m_surface;
    std::map<qm::UUID, SnapshotCardSlot*> m_cards;
    bool m_fillPending = false;
};

}
