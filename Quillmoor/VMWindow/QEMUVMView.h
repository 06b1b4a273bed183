#pragma once

#include "Platform/Concurrency/Observable.h"
#include "Platform/Virtualization/VirtualMachine.h"
#include "Quillmoor/VMWindow/RFBDisplayView.h"
#include "QuillmoorKit/EngineDriver/QEMUSession.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillmoor {

// The screen of a running VM: the live display on the run's display socket, or a small spinner
// until there is one. A lost connection is tried again a second later for as long as the run
// lasts. The engine's session and the framework engine's machine each publish their socket.
class QEMUVMView : public QWidget {
    Q_OBJECT
public:
    static constexpr int reconnectDelayMilliseconds = 1000;

    QEMUVMView(std::shared_ptr<qm::QEMUSession> session, bool resizesGuest, QString vmName,
        std::function<void(bool)> onFocusChange, std::function<void(RFBDisplayView*)> onViewCreated,
        QWidget* parent = nullptr);
    QEMUVMView(std::shared_ptr<qm::VirtualMachine> machine, bool resizesGuest, QString vmName,
        std::function<void(bool)> onFocusChange, std::function<void(RFBDisplayView*)> onViewCreated,
        QWidget* parent = nullptr);
    ~QEMUVMView() override;

    // The engine's session shown, or none for a machine's display.
    const std::shared_ptr<qm::QEMUSession>& session() const { return m_session; }
    // The framework engine's machine shown, or none for the engine's display.
    const std::shared_ptr<qm::VirtualMachine>& machine() const { return m_machine; }
    RFBDisplayView* display() const { return m_display; }
    // Raised each time a new display view is made.
    int connection() const { return m_connection; }
    void setResizesGuest(bool resizesGuest);

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    QEMUVMView(bool resizesGuest, QString vmName, std::function<void(bool)> onFocusChange,
        std::function<void(RFBDisplayView*)> onViewCreated, QWidget* parent);
    void sync();
    void scheduleReconnect();
    // The socket of the run while it lasts; none before and after.
    std::optional<std::string> liveSocket() const;
    void layoutChildren();

    std::shared_ptr<qm::QEMUSession> m_session;
    std::shared_ptr<qm::VirtualMachine> m_machine;
    bool m_resizesGuest;
    QString m_vmName;
    std::function<void(bool)> m_onFocusChange;
    std::function<void(RFBDisplayView*)> m_onViewCreated;
    qm::Subscription m_subscription;
    QPointer<RFBDisplayView> m_display;
    std::string m_socket;
    QWidget* m_spinner;
    QTimer m_reconnect;
    int m_connection = 0;
};

}
