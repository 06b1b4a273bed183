#pragma once

#include "Platform/Concurrency/Observable.h"
#include "QuillmoorKit/VMWindow/VMWindowStage.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

namespace qm {
class VMItem;
class VMProblem;
struct VMConfig;
}

namespace quillmoor {

class QEMUVMView;
class RecoveryBadge;
class RFBDisplayView;
class VMWindowHost;

// The content area of a VM window: the guest's screen while it runs, a cover while it starts
// or stops, and the stopped page with the VM's name, its start button, its install progress or
// its start problem. Follows the VM's runner and item by itself.
class VMWindowContent : public QWidget {
    Q_OBJECT
public:
    VMWindowContent(std::shared_ptr<qm::VMItem> item, VMWindowHost& host, QWidget* parent = nullptr);
    ~VMWindowContent() override;

    // Re-reads the VM and rebuilds what changed.
    void refresh();
    void setHint(std::optional<QString> hint);

    const qm::VMWindowStage& stage() const { return m_stage; }
    // The running VM's display, of either engine.
    // Defined where the view's type is whole, so that the header stands on its own.
    QEMUVMView* engineView() const;
    // The stage's own view (the display, the cover or the stopped page).
    QWidget* stageView() const { return m_stageView; }
    QWidget* pausedOverlay() const { return m_paused; }
    // Instead of the paused overlay while the idle controller holds the VM paused.
    QWidget* autoPausedOverlay() const { return m_autoPaused; }
    QWidget* hintPill() const { return m_hint; }
    // Shown only while the VM runs after a start in Recovery; none without a library.
    RecoveryBadge* recoveryBadge() const { return m_recovery; }

    std::function<void(bool)> onFocusChange;
    std::function<void(RFBDisplayView*)> onViewCreated;

protected:
    void resizeEvent(QResizeEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    QWidget* makeStoppedPage();
    QString stoppedKey() const;
    void layoutChildren();

    std::shared_ptr<qm::VMItem> m_item;
    VMWindowHost& m_host;
    qm::Subscription m_runnerObservation;
    qm::Subscription m_itemObservation;
    qm::Subscription m_autoPauseObservation;
    qm::VMWindowStage m_stage { qm::VMWindowStage::Kind::progress, std::string() };
    QPointer<QWidget> m_stageView;
    QPointer<QEMUVMView> m_engineView;
    // Over the framework engine's display while its machine starts, stops or changes state.
    QPointer<QWidget> m_cover;
    QString m_stoppedKey;
    QWidget* m_paused = nullptr;
    QWidget* m_autoPaused = nullptr;
    QWidget* m_hint = nullptr;
    RecoveryBadge* m_recovery = nullptr;
};

}
