#pragma once

#include "Platform/Concurrency/Observable.h"
#include "Platform/Core/UUID.h"

#include <QAbstractButton>
#include <QFrame>
#include <QPointer>
#include <functional>
#include <memory>
#include <set>

class QPushButton;

namespace qm {
class VMItem;
}

namespace quillmoor {

class VMWindowController;

// The steps that turn off System Integrity Protection in a macOS guest started in Recovery, with
// a button that types the command into the guest's Terminal.
class RecoveryHelp : public QFrame {
    Q_OBJECT
public:
    RecoveryHelp(std::shared_ptr<qm::VMItem> item, std::function<VMWindowController*()> window,
        std::function<void()> dismiss, QWidget* parent = nullptr);
    QPushButton* typeButton() const { return m_type; }
    // What "Type in VM" does: nothing without a window showing the guest.
    void typeCommand();

private:
    std::shared_ptr<qm::VMItem> m_item;
    std::function<VMWindowController*()> m_window;
    std::function<void()> m_dismiss;
    QPushButton* m_type;
};

// The "Recovery" capsule of a VM started in Recovery; it opens the help above.
class RecoveryBadge : public QAbstractButton {
    Q_OBJECT
public:
    // `window` finds the VM's open window, if any.
    RecoveryBadge(std::shared_ptr<qm::VMItem> item, qm::Observable<std::set<qm::UUID>>& recoveryBoots,
        std::function<VMWindowController*()> window, QWidget* parent = nullptr);
    RecoveryHelp* help() const { return m_help; }
    void setShowsHelp(bool shows);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();

    std::shared_ptr<qm::VMItem> m_item;
    qm::Observable<std::set<qm::UUID>>& m_boots;
    std::function<VMWindowController*()> m_window;
    std::vector<qm::Subscription> m_subscriptions;
    QPointer<RecoveryHelp> m_help;
};

}
