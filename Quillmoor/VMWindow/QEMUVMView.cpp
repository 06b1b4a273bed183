/*
 * Keeps one display child in step with the socket that the run publishes. Changes reported by the
 * session or machine lead to sync, which makes, reuses or deletes the display and shows the
 * spinner when there is none. A failure reported by the display only starts a timer; if the run
 * still has a socket when it fires, the display is thrown away and sync builds another.
 */
#include "Quillmoor/VMWindow/QEMUVMView.h"

#include "Quillmoor/VMWindow/ActivitySpinner.h"
#include "Quillmoor/VMWindow/RFBDisplayView.h"

#include <QPalette>

namespace quillmoor {

QEMUVMView::QEMUVMView(bool resizesGuest, QString vmName, std::function<void(bool)> onFocusChange,
    std::function<void(RFBDisplayView*)> onViewCreated, QWidget* parent)
    : QWidget(parent)
    , m_resizesGuest(resizesGuest)
    , m_vmName(std::move(vmName))
    , m_onFocusChange(std::move(onFocusChange))
    , m_onViewCreated(std::move(onViewCreated))
{
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    m_spinner = new ActivitySpinner(18, this);
    m_spinner->setAccessibleName(QStringLiteral("Starting"));
    m_reconnect.setSingleShot(true);
    m_reconnect.setInterval(reconnectDelayMilliseconds);
    connect(&m_reconnect, &QTimer::timeout, this, [this] {
        // The run may have ended during the wait, and then there is nothing to connect to.
        // Deleting here, not in the display's error callback, keeps the display from being
        // destroyed while it is still calling. The delete also clears the QPointer, which makes
        // sync create a new view.
        if (liveSocket()) {
            ++m_connection;
            delete m_display;
            m_socket.clear();
            sync();
        }
    });
}

QEMUVMView::QEMUVMView(std::shared_ptr<qm::QEMUSession> session, bool resizesGuest, QString vmName,
    std::function<void(bool)> onFocusChange, std::function<void(RFBDisplayView*)> onViewCreated, QWidget* parent)
    : QEMUVMView(resizesGuest, std::move(vmName), std::move(onFocusChange), std::move(onViewCreated), parent)
{
    m_session = std::move(session);
    m_subscription = m_session->subscribe([this](const qm::QEMUSession::Published&) { sync(); });
    // Run once by hand, so a socket that is already there shows without waiting for a change.
    sync();
}

QEMUVMView::QEMUVMView(std::shared_ptr<qm::VirtualMachine> machine, bool resizesGuest, QString vmName,
    std::function<void(bool)> onFocusChange, std::function<void(RFBDisplayView*)> onViewCreated, QWidget* parent)
    : QEMUVMView(resizesGuest, std::move(vmName), std::move(onFocusChange), std::move(onViewCreated), parent)
{
    m_machine = std::move(machine);
    // The machine publishes its socket as it reaches running and drops it as the run ends.
    m_subscription = m_machine->observeState([this] { sync(); });
    sync();
}

QEMUVMView::~QEMUVMView() = default;

std::optional<std::string> QEMUVMView::liveSocket() const
{
    if (m_machine)
        return m_machine->displaySocket();
    // A session's socket counts only while its state is active; a machine's is taken as published.
    if (m_session && m_session->state().isActive())
        return m_session->displaySocket();
    return std::nullopt;
}

void QEMUVMView::sync()
{
    auto socket = liveSocket();
    if (!socket) {
        delete m_display;
        m_socket.clear();
    } else if (!m_display || m_socket != *socket) {
        // When the socket changes under an existing display, the view is reused and only connectTo
        // runs again.
        if (!m_display) {
            m_display = new RFBDisplayView(this);
            m_display->setAccessibleName(m_vmName + QStringLiteral(" screen"));
            m_display->configure(m_resizesGuest, m_onFocusChange, [this](std::exception_ptr) { scheduleReconnect(); });
            m_display->show();
            if (m_onViewCreated)
                m_onViewCreated(m_display);
            QPointer<RFBDisplayView> created = m_display;
            // Runs from the event loop, when the new view may already be gone, hence the QPointer.
            // Focus is taken only in the active window, so a VM that starts in the background
            // leaves the keyboard where it is.
            QMetaObject::invokeMethod(
                this,
                [created] {
                    if (created && created->window()->isActiveWindow())
                        created->setFocus(Qt::OtherFocusReason);
                },
                Qt::QueuedConnection);
        }
        m_socket = *socket;
        m_display->connectTo(m_socket);
    }
    m_spinner->setVisible(!m_display);
    layoutChildren();
}

void QEMUVMView::setResizesGuest(bool resizesGuest)
{
    m_resizesGuest = resizesGuest;
    if (m_display)
        m_display->configure(resizesGuest, m_onFocusChange, [this](std::exception_ptr) { scheduleReconnect(); });
}

void QEMUVMView::scheduleReconnect()
{
    // Starting a running timer restarts it: failures at 0 and 400 ms give one reconnect, at 1400
    // ms.
    m_reconnect.start();
}

void QEMUVMView::resizeEvent(QResizeEvent*)
{
    layoutChildren();
}

void QEMUVMView::layoutChildren()
{
    if (m_display)
        m_display->setGeometry(rect());
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
}

}
