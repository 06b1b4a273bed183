#pragma once

#include "Platform/Concurrency/Observable.h"
#include "Quillmoor/Shell/SettingsForm.h"
#include "QuillmoorKit/Storage/LeftoverScan.h"

#include <memory>
#include <vector>

class QAbstractButton;
class QVBoxLayout;

namespace qm {
class LeftoverCleanupModel;
}

namespace quillmoor {

class StorageLabel;

// One kind of leftover: "<title> (<count>)" and the group's size, opening onto a row per item.
class LeftoverGroupRow : public QWidget {
    Q_OBJECT
public:
    LeftoverGroupRow(const qm::LeftoverReport::Group& group, QWidget* parent = nullptr);
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    QString title() const;

private:
    qm::LeftoverReport::Group m_group;
    QWidget* m_items;
    QWidget* m_header;
    bool m_expanded = false;
};

// The "Leftovers" section of the storage settings: what the system kept for VMs that no longer
// exist, with Rescan and the clean-up. Looks once when first shown.
class StorageSettingsSection : public SettingsSection {
    Q_OBJECT
public:
    // Over the application's shared model.
    explicit StorageSettingsSection(QWidget* parent = nullptr);
    explicit StorageSettingsSection(std::shared_ptr<qm::LeftoverCleanupModel> model, QWidget* parent = nullptr);
    ~StorageSettingsSection() override;

    QAbstractButton* rescanButton() const { return m_rescan; }
    QAbstractButton* cleanUpButton() const { return m_cleanUp; }
    std::vector<LeftoverGroupRow*> groupRows() const;
    // The state line: "Looking for leftovers…", the empty note, or nothing.
    QString stateText() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    std::shared_ptr<qm::LeftoverCleanupModel> m_model;
    QVBoxLayout* m_list;
    QWidget* m_listBox;
    StorageLabel* m_lastResult;
    StorageLabel* m_state = nullptr;
    QAbstractButton* m_rescan;
    QAbstractButton* m_cleanUp;
    std::vector<qm::Subscription> m_subscriptions;
    bool m_rebuildPending = false;
};

}
