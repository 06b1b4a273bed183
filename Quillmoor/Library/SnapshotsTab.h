#pragma once

#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/Shelf/SnapshotViews.h"

#include <QTimer>
#include <QWidget>
#include <memory>

class QCheckBox;
class QPushButton;
class QToolButton;

namespace quillmoor {

class KitLabel;
class SnapshotTimelineList;

// The VM's setting for automatic snapshots: a snapshot before each start, and how many stay.
// Shows what the VM's configuration holds and saves every change through the item.
class SnapshotPolicyRow : public QWidget {
    Q_OBJECT
public:
    SnapshotPolicyRow(std::shared_ptr<qm::AppModel> model, QWidget* parent = nullptr);
    void setItem(std::shared_ptr<qm::VMItem> item);
    void refresh();
    const qm::SnapshotViews::PolicyRow& shown() const { return m_shown; }
    void setAutomatic(bool on);
    void setKeep(int64_t keep);
    QCheckBox* checkBox() const { return m_check; }
    QToolButton* stepUp() const { return m_up; }
    QToolButton* stepDown() const { return m_down; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void updateIcons();
    std::shared_ptr<qm::AppModel> m_model;
    std::shared_ptr<qm::VMItem> m_item;
    qm::SnapshotViews::PolicyRow m_shown;
    QWidget* m_controls;
    QCheckBox* m_check;
    QWidget* m_stepper;
    KitLabel* m_keep;
    QToolButton* m_up;
    QToolButton* m_down;
    KitLabel* m_note;
};

// The inspector's Snapshots tab: Take Snapshot, the VM's timeline with its Now row, and the
// automatic-snapshot setting. Follows the inspector's VM.
class SnapshotsTab : public QWidget {
    Q_OBJECT
public:
    explicit SnapshotsTab(std::shared_ptr<qm::AppModel> model, QWidget* parent = nullptr);
    void setItem(std::shared_ptr<qm::VMItem> item);
    const std::shared_ptr<qm::VMItem>& item() const { return m_item; }
    void refresh();
    QPushButton* takeButton() const { return m_take; }
    SnapshotTimelineList* timeline() const { return m_timeline; }
    SnapshotPolicyRow* policyRow() const { return m_policy; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void scheduleRefresh();

    std::shared_ptr<qm::AppModel> m_model;
    std::shared_ptr<qm::VMItem> m_item;
    std::vector<qm::Subscription> m_subscriptions;
    std::vector<qm::Subscription> m_itemSubscriptions;
    QTimer m_refreshTimer;
    QPushButton* m_take;
    SnapshotTimelineList* m_timeline;
    SnapshotPolicyRow* m_policy;
};

}
