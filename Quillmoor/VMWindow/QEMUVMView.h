#pragma once

#include "Platform/Concurrency/Observable.h"
#include "Quillmoor/VMWindow/RFBDisplayView.h"
#include "QuillmoorKit/EngineDriver/QEMUSession.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

namespace quillmoor {


// The screen of a VM that runs in the engine: the live display on the run's display socket, or a
// small spinner until there is one. A lost connection is tried again a second later for as long
// as the engine runs.
class QEMUVMView : public QWidget {
    Q_OBJECT
public:
    static constexpr int reconnectDelayMilliseconds = 1000;

    QEMUVMView(std::shared_ptr<qm::QEMUSession> session, bool resizesGuest, QString vmName,
        std::function<void(bool)> onFocusChange, std::function<void(RFBDisplayView*)> onViewCreated,
        QWidget* parent = nullptr);
    ~QEMUVMView() override;

    const std::shared_ptr<qm::QEMUSession>& session() const { return m_session; }
    RFBDisplayView* display() const { return m_display; }
    // Raised each time a new display view is made.
    int connection() const { return m_connection; }
    void setResizesGuest(bool resizesGuest);

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void sync();
    void scheduleReconnect();
    bool sessionIsActive() const;
    void layoutChildren();

    std::shared_ptr<qm::QEMUSession> m_session;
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
