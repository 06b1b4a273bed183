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

// The library window's Snapshots page: a card for every VM with at least one snapshot, in
// library order, or "No Snapshots". Gathers again whenever a VM comes, goes, moves or its
// snapshots change.
class SnapshotsLibraryView : public QWidget {
    Q_OBJECT
public:
    explicit SnapshotsLibraryView(std::shared_ptr<qm::AppModel> model, QWidget* parent = nullptr);
    ~SnapshotsLibraryView() override;

    const std::vector<qm::UUID>& withSnapshots() const { return m_withSnapshots; }
    bool isLoaded() const { return m_loaded; }
    bool showsEmptyState() const;
    std::vector<SnapshotCard*> cards() const;

signals:
    void gathered();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void keyMayHaveChanged();
    void apply(std::vector<qm::UUID> ids);
    static qm::Task<> gatherTask(QPointer<SnapshotsLibraryView> view, uint64_t generation,
        std::vector<qm::SnapshotViews::GatherEntry> items, std::shared_ptr<qm::AppModel> model);

    std::shared_ptr<qm::AppModel> m_model;
    std::vector<qm::UUID> m_withSnapshots;
    bool m_loaded = false;
    std::string m_key;
    uint64_t m_generation = 0;
    std::vector<qm::Subscription> m_subscriptions;
    QStackedLayout* m_stack;
    QWidget* m_empty;
    QScrollArea* m_scroll;
    QVBoxLayout* m_column;
    std::map<qm::UUID, SnapshotCard*> m_cards;
};

}
