#pragma once

#include "Platform/Concurrency/Observable.h"

#include <QWidget>
#include <memory>

class QCheckBox;
class QLabel;
class QToolButton;

namespace qm {
class AppModel;
class AutoPauseController;
class VMItem;
}

namespace quillmoor {

class SecondaryNote;

// A VM's idle policy and nested virtualization, changed at once from the library's inspector.
// Shows nothing for a VM whose settings can't be read or that is still being installed.
class MachineOptionsSection : public QWidget {
    Q_OBJECT
public:
    explicit MachineOptionsSection(std::shared_ptr<qm::AppModel> model, QWidget* parent = nullptr);
    ~MachineOptionsSection() override;

    void setItem(std::shared_ptr<qm::VMItem> item);
    void refresh();
    QToolButton* idleMenu() const { return m_idle; }
    SecondaryNote* idleNote() const { return m_note; }
    QCheckBox* nestedToggle() const { return m_nested; }

    // Whether this host lets Linux guests run VMs of their own; asked once, tests replace it.
    static bool& hostSupportsNestedVirtualization();
    // Restarts a VM's idle clock after a change; none until the application runs the controller.
    static qm::AutoPauseController*& autoPauseController();

private:
    void rebuildMenu();

    std::shared_ptr<qm::AppModel> m_model;
    std::shared_ptr<qm::VMItem> m_item;
    QToolButton* m_idle;
    SecondaryNote* m_note;
    QWidget* m_nestedRow;
    QCheckBox* m_nested;
    qm::Subscription m_following;
};

}
