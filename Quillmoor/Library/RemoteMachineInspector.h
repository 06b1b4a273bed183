#pragma once

#include "Platform/Concurrency/Observable.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachine.h"

#include <QColor>
#include <QScrollArea>
#include <optional>

class QLabel;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace quillmoor {

// The inspector of a selected remote machine: its picture, name and reachability, the ways to
// open it, its details and notes. Follows the reachability monitor; the age of the last result is
// refreshed every 30 seconds.
class RemoteMachineInspector : public QScrollArea {
public:
    explicit RemoteMachineInspector(QWidget* parent = nullptr);

    void setMachine(std::optional<qm::RemoteMachine> machine);
    const std::optional<qm::RemoteMachine>& machine() const { return m_machine; }
    // The reachability line as shown, for tests.
    QString reachabilityText() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    void refreshReachability();

    std::optional<qm::RemoteMachine> m_machine;
    QWidget* m_content = nullptr;
    QLabel* m_reachability = nullptr;
    QToolButton* m_checkNow = nullptr;
    QWidget* m_pill = nullptr;
    QTimer* m_ageTimer = nullptr;
    qm::Subscription m_results;
    QColor m_builtSecondary;
};

}
