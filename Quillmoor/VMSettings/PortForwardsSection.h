#pragma once

#include "Platform/Concurrency/Observable.h"

#include <QWidget>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace qm {
class PortForwardsEditor;
class VMItem;
}

namespace quillmoor {

class SecondaryNote;

// The network of a VM the engine runs: its card model, the Windows drivers flag and the port
// forwards, each edit written at once and used at the VM's next start.
class PortForwardsSection : public QWidget {
    Q_OBJECT
public:
    PortForwardsSection(std::shared_ptr<qm::VMItem> item, QWidget* parent = nullptr);
    ~PortForwardsSection() override;

    qm::PortForwardsEditor& editor() const { return *m_editor; }
    QComboBox* cardPicker() const { return m_card; }
    QCheckBox* driversToggle() const { return m_drivers; }
    QToolButton* addButton() const { return m_add; }
    QLabel* cardCaption() const { return m_caption; }
    // One widget per rule, in order.
    QList<QWidget*> ruleRows() const;
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuildRules();
    void refreshNotes();

    std::shared_ptr<qm::VMItem> m_item;
    std::unique_ptr<qm::PortForwardsEditor> m_editor;
    std::vector<qm::Subscription> m_subscriptions;
    QComboBox* m_card;
    QLabel* m_caption;
    QCheckBox* m_drivers;
    QWidget* m_driversNote;
    SecondaryNote* m_cardFooter;
    QToolButton* m_add;
    QWidget* m_columns;
    QLabel* m_guestColumn;
    QLabel* m_empty;
    QVBoxLayout* m_rules;
    SecondaryNote* m_runningNote;
};

}
