/*
 * Shows a guest's screen over an RFB connection and sends keyboard and mouse input back through
 * the same client. connectTo opens the socket on a worker thread, connected builds the client on
 * the main thread, and the client's callbacks post their work there through Link. Frames are
 * copied from the client's framebuffer into m_mirror, which paintEvent draws at imageRect;
 * guestPoint uses the same rectangle to turn pointer positions into guest pixels. m_generation
 * rises on connect and disconnect, so a late connection or close report with an old number is
 * dropped. Keys and buttons sent as down are remembered for releaseInput to lift.
 */
#include "Quillmoor/VMWindow/RFBDisplayView.h"

#include "Quillmoor/VMWindow/HostLockKeys.h"
#include "QuillmoorKit/Engine/QEMUKeyMap.h"
#include "QuillmoorKit/Engine/RFBClient.h"
#include "QuillmoorKit/Engine/UnixSocketConnection.h"
#include "QuillmoorKit/VMWindow/LinuxKeyMap.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QWheelEvent>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace quillmoor {

// What the connection's threads share with the view: posting goes through here, and stops once
// the view is gone.
struct RFBDisplayView::Link {
    // Guards both fields below. It isn't recursive, so a caller must let go of it before calling
    // post, which takes it again.
    std::mutex lock;
    // Set and cleared on the main thread, under the lock. Work running on the main thread can
    // therefore read it without locking, while other threads have to lock.
    RFBDisplayView* view = nullptr;
    // A redraw has been posted and has not started yet.
    bool framePending = false;

    // Queues the work on the view's thread. The lock is held across the check and the posting, so
    // the destructor can't clear the view between them. Work still queued when the view dies is
    // dropped by Qt along with its receiver.
    template <typename F> void post(F work)
    {
        std::lock_guard guard(lock);
        if (view)
            QMetaObject::invokeMethod(view, std::move(work), Qt::QueuedConnection);
    }
};

RFBDisplayView::RFBDisplayView(QWidget* parent)
    : QWidget(parent)
    , m_link(std::make_shared<Link>())
{
    m_link->view = this;
    // Qt won't erase the background first, so paintEvent has to cover the whole exposed area
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, moves would arrive only while a button is down and the guest would see no
    // hover.
    setMouseTracking(true);
    setAccessibleName(QStringLiteral("Virtual machine screen"));
    setCursor(Qt::BlankCursor);
    m_resizeTimer.setSingleShot(true);
    m_resizeTimer.setInterval(resizeDelayMilliseconds);
    connect(&m_resizeTimer, &QTimer::timeout, this, &RFBDisplayView::resizeGuestToView);
}

// The link is cut before the client stops, so a callback still running on another thread finds no
// view to post to.
RFBDisplayView::~RFBDisplayView()
{
    {
        std::lock_guard guard(m_link->lock);
        m_link->view = nullptr;
    }
    if (m_grabbing)
        releaseKeyboard();
    if (m_client)
        m_client->stop();
    m_client.reset();
}

void RFBDisplayView::configure(
    bool resizesGuest, std::function<void(bool)> onFocusChange, std::function<void(std::exception_ptr)> onClose)
{
    m_onFocusChange = std::move(onFocusChange);
    m_onClose = std::move(onClose);
    // The callbacks are replaced on each call, but a guest resize is scheduled only when the
    // setting changes. Turning it off also cancels a resize that is waiting, because
    // scheduleGuestResize stops the timer before it checks the setting.
    if (resizesGuest != m_resizesGuest) {
        m_resizesGuest = resizesGuest;
        scheduleGuestResize();
    }
}

// Returns at once; success or failure arrives later in connected. The thread is detached and holds
// the link but not the view, so it may outlive the view. A newer call doesn't interrupt it: its
// result carries an old generation and is turned away.
void RFBDisplayView::connectTo(const std::string& socketPath)
{
    disconnect();
    int generation = ++m_generation;
    std::thread([link = m_link, socketPath, generation] {
        std::shared_ptr<qm::ByteStream> connection;
        for (int attempt = 0; attempt < connectAttempts && !connection; ++attempt) {
            try {
                connection = qm::UnixSocketConnection::connect(socketPath);
            } catch (...) {
                // The socket may not be accepting yet, so a failed attempt waits and tries again,
                // up to connectAttempts times.
                std::this_thread::sleep_for(std::chrono::milliseconds(connectRetryMilliseconds));
            }
            // Checked after each attempt, so a thread whose view is gone ends without going
            // through the remaining retries.
            std::lock_guard guard(link->lock);
            if (!link->view)
                return;
        }
        link->post([link, connection, generation] {
            // On the main thread, which alone clears `view`.
            if (auto* view = link->view)
                view->connected(connection, generation);
        });
    }).detach();
}

void RFBDisplayView::connected(std::shared_ptr<qm::ByteStream> connection, int generation)
{
    // A later connectTo or disconnect has overtaken this attempt: its socket is closed and
    // m_onClose hears nothing of it.
    if (generation != m_generation) {
        if (connection)
            connection->close();
        return;
    }
    // A null connection means that each attempt failed. It is reported the way a lost connection
    // is, so the owner has one path to handle.
    if (!connection) {
        if (m_onClose)
            m_onClose(std::make_exception_ptr(qm::UnixSocketError::closed()));
        return;
    }
    qm::RFBClient::Callbacks callbacks;
    callbacks.frame = [link = m_link](qm::RFBFramebuffer&) {
        {
            std::lock_guard guard(link->lock);
            // Frames arriving faster than the main thread draws share one queued redraw, which
            // copies whatever has changed by the time it runs.
            if (link->framePending)
                return;
            link->framePending = true;
        }
        link->post([link] {
            RFBDisplayView* view;
            {
                std::lock_guard guard(link->lock);
                // Cleared before the copy, not after: a frame that arrives during presentFrame
                // then posts another redraw instead of being lost.
                link->framePending = false;
                view = link->view;
            }
            if (view)
                view->presentFrame();
        });
    };
    callbacks.cursor = [link = m_link](const qm::RFB::Cursor& cursor) {
        link->post([link, cursor] {
            if (auto* view = link->view) {
                view->m_cursorShape = cursor;
                view->updateGuestCursor();
            }
        });
    };
    callbacks.lights = [link = m_link, generation](const qm::RFB::LEDState& lights) {
        link->post([link, generation, lights] {
            // An old connection's lights must not overwrite the lock state kept for the new one.
            if (auto* view = link->view; view && view->m_generation == generation)
                view->m_locks.guestReported({ lights.capsLock, lights.numLock });
        });
    };
    callbacks.closed = [link = m_link, generation](std::exception_ptr error) {
        link->post([link, generation, error] {
            auto* view = link->view;
            // disconnect raises the generation before it stops the client, so a deliberate
            // disconnect isn't reported as a closed connection.
            if (view && view->m_generation == generation && view->m_onClose)
                view->m_onClose(error);
        });
    };
    // What was known of the last guest's locks says nothing about this one, so tracking starts
    // afresh.
    m_locks = {};
    m_client = std::make_unique<qm::RFBClient>(std::move(connection), std::move(callbacks));
    // Taken before the client starts, so the first posted redraw already has a framebuffer to copy
    // from.
    m_framebuffer = m_client->framebuffer();
    m_client->start();
    // Having a client is one of the conditions for the grab, so it is worked out again here and in
    // disconnect.
    updateKeyboardGrab();
}

// Input is released while the client still exists, since the key and button releases travel
// through it. The framebuffer and mirror are kept, so the last picture stays on screen. Forgetting
// m_requestedSize lets the next connection be asked for the same size again.
void RFBDisplayView::disconnect()
{
    ++m_generation;
    m_resizeTimer.stop();
    m_requestedSize.reset();
    releaseInput();
    if (m_client)
        m_client->stop();
    m_client.reset();
    updateKeyboardGrab();
}

void RFBDisplayView::presentFrame()
{
    if (!m_framebuffer)
        return;
    // Brings the mirror up to date and returns the changed areas in guest pixels. Only those are
    // repainted, unless the size has changed.
    auto rects = m_framebuffer->copy(m_mirror);
    if (rects.empty() || m_mirror.width() == 0 || m_mirror.height() == 0)
        return;
    QSize size(m_mirror.width(), m_mirror.height());
    // With a new size the scale and margins move too, so the whole view is repainted, the cursor
    // is rescaled and the guest's size is compared with the view's again.
    if (size != m_frameSize) {
        m_frameSize = size;
        updateGuestCursor();
        scheduleGuestResize();
        update();
        Q_EMIT frameChanged();
        return;
    }
    auto target = imageRect();
    double scale = target.width() / m_frameSize.width();
    for (auto& rect : rects) {
        // Guest pixels to view pixels. At scale 2 with no margins, a 5 by 5 change at 10, 20
        // covers 10 by 10 at 20, 40. The extra pixel on each side makes it 12 by 12 at 19, 39,
        // because smooth scaling lets a changed pixel bleed into its neighbours.
        QRectF changed(
            target.x() + rect.x * scale, target.y() + rect.y * scale, rect.width * scale, rect.height * scale);
        update(changed.toAlignedRect().adjusted(-1, -1, 1, 1));
    }
    Q_EMIT frameChanged();
}

// Returns a deep copy, since the next presentFrame writes over the mirror's memory. Null until a
// first frame has arrived.
QImage RFBDisplayView::currentImage() const
{
    if (m_frameSize.isEmpty())
        return {};
    // The mirror's bytes are blue, green, red and one unused: what Qt calls RGB32 here.
    return QImage(
        m_mirror.baseAddress(), m_mirror.width(), m_mirror.height(), int(m_mirror.bytesPerRow()), QImage::Format_RGB32)
        .copy();
}

// The largest centred rectangle with the guest's proportions. An 800 by 600 frame in a 1000 by 600
// view has scale min(1.25, 1) = 1 and sits at 100, 0 with black bars beside it. Empty when there
// is no frame or no room.
QRectF RFBDisplayView::imageRect() const
{
    if (m_frameSize.isEmpty() || width() <= 0 || height() <= 0)
        return {};
    double scale = std::min(double(width()) / m_frameSize.width(), double(height()) / m_frameSize.height());
    double w = m_frameSize.width() * scale, h = m_frameSize.height() * scale;
    return { (width() - w) / 2, (height() - h) / 2, w, h };
}

// Positions outside the picture are clamped to its edge, so a drag into the bars still reaches the
// guest. In the 1000 by 600 example, x = 50 gives -50 and becomes 0, and x = 950 gives 850 and
// becomes 799. Nothing is returned while no picture is laid out.
std::optional<QPoint> RFBDisplayView::guestPoint(const QPointF& p) const
{
    auto r = imageRect();
    if (r.width() <= 0)
        return std::nullopt;
    double x
        = std::min(double(m_frameSize.width() - 1), std::max(0.0, (p.x() - r.x()) / r.width() * m_frameSize.width()));
    double y = std::min(
        double(m_frameSize.height() - 1), std::max(0.0, (p.y() - r.y()) / r.height() * m_frameSize.height()));
    return QPoint(int(x), int(y));
}

void RFBDisplayView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), Qt::black);
    if (m_frameSize.isEmpty() || m_mirror.width() != m_frameSize.width())
        return;
    // Drawn from the mirror's own memory: the image wraps it and copies nothing.
    QImage frame(
        m_mirror.baseAddress(), m_mirror.width(), m_mirror.height(), int(m_mirror.bytesPerRow()), QImage::Format_RGB32);
    auto target = imageRect();
    // At its natural size the picture is drawn pixel for pixel; smoothing is used only when it is
    // scaled.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, target.width() != m_frameSize.width());
    painter.drawImage(target, frame);
}

void RFBDisplayView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateGuestCursor();
    scheduleGuestResize();
}

// Restarting the timer on each call turns a run of resize events into one request, sent once the
// size has settled.
void RFBDisplayView::scheduleGuestResize()
{
    m_resizeTimer.stop();
    if (m_resizesGuest && m_client)
        m_resizeTimer.start();
}

void RFBDisplayView::resizeGuestToView()
{
    if (!m_resizesGuest || !m_client || !m_client->desktopResize())
        return;
    if (width() <= 1 || height() <= 1)
        return;
    auto size = qm::RFB::guestDesktopSize(width(), height(), 1);
    // Nothing is asked when the guest already has this size or was last asked for it. A guest that
    // answers with another size would otherwise be asked again after each frame size change.
    if (QSize(size.first, size.second) == m_frameSize || m_requestedSize == size)
        return;
    if (m_client->requestDesktopSize(size.first, size.second))
        m_requestedSize = size;
}

void RFBDisplayView::updateGuestCursor()
{
    auto rect = imageRect();
    // The size check keeps QImage from reading past the pixels: a 16 by 16 shape needs 1024 bytes.
    // Without a usable shape or a frame the pointer is hidden.
    if (!m_cursorShape || m_cursorShape->width <= 0 || m_cursorShape->height <= 0 || m_frameSize.width() <= 0
        || size_t(m_cursorShape->width) * m_cursorShape->height * 4 > m_cursorShape->pixels.size()) {
        setCursor(Qt::BlankCursor);
        return;
    }
    // The cursor shrinks and grows with the picture, hot spot included: at scale 0.5 a 32 by 32
    // shape becomes 16 by 16. Each side stays at least one pixel.
    double scale = rect.width() > 0 ? rect.width() / m_frameSize.width() : 1;
    // Blue, green, red and premultiplied alpha: Qt's premultiplied ARGB32 in this byte order.
    QImage shape(m_cursorShape->pixels.data(), m_cursorShape->width, m_cursorShape->height, m_cursorShape->width * 4,
        QImage::Format_ARGB32_Premultiplied);
    auto scaled = QPixmap::fromImage(shape.scaled(std::max(1, int(std::lround(m_cursorShape->width * scale))),
        std::max(1, int(std::lround(m_cursorShape->height * scale))), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    setCursor(QCursor(scaled, int(m_cursorShape->hotX * scale), int(m_cursorShape->hotY * scale)));
}

// Sends the current button mask along with the position, so callers update m_buttons first.
void RFBDisplayView::sendPointer(const QPointF& position)
{
    if (!m_client)
        return;
    if (auto point = guestPoint(position))
        m_client->sendPointer(m_buttons, point->x(), point->y());
}

namespace {

    uint8_t buttonBit(Qt::MouseButton button)
    {
        switch (button) {
        case Qt::LeftButton:
            return qm::RFB::Buttons::left;
        case Qt::RightButton:
            return qm::RFB::Buttons::right;
        // Buttons other than left and right, extra side buttons included, reach the guest as the
        // middle one.
        default:
            return qm::RFB::Buttons::middle;
        }
    }

}

void RFBDisplayView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        setFocus(Qt::MouseFocusReason);
    m_buttons.rawValue |= buttonBit(event->button());
    sendPointer(event->position());
}

void RFBDisplayView::mouseReleaseEvent(QMouseEvent* event)
{
    m_buttons.rawValue &= uint8_t(~buttonBit(event->button()));
    sendPointer(event->position());
}

void RFBDisplayView::mouseMoveEvent(QMouseEvent* event)
{
    // Hover reaches the guest only while the window is active; drags always.
    if (m_buttons.rawValue == 0 && !isActiveWindow())
        return;
    sendPointer(event->position());
}

void RFBDisplayView::wheelEvent(QWheelEvent* event)
{
    auto point = guestPoint(event->position());
    if (!m_client || !point)
        return;
    // Qt gives wheels in eighths of a degree, 120 to a click; touchpads also in pixels.
    bool precise = !event->pixelDelta().isNull();
    QPointF delta = precise ? QPointF(event->pixelDelta()) : QPointF(event->angleDelta()) / 120.0;
    double unit = precise ? preciseScrollUnit : 1.0;
    // Fractions carry over between events. A wheel turn of 180 adds 1.5, which sends one click and
    // leaves 0.5; a further 60 completes the next.
    m_scrollAccumulator += delta;
    int stepsY = int(m_scrollAccumulator.y() / unit);
    m_scrollAccumulator.ry() -= stepsY * unit;
    int stepsX = int(m_scrollAccumulator.x() / unit);
    m_scrollAccumulator.rx() -= stepsX * unit;
    auto clicks = [&](int steps, uint8_t positive, uint8_t negative) {
        // Steps beyond maxWheelClicks are dropped, not saved, since the accumulator has already
        // given them up.
        for (int n = 0; n < std::min(std::abs(steps), maxWheelClicks); ++n) {
            // RFB has no wheel message: a click is a wheel button pressed and released. Buttons
            // already held stay in both masks, so scrolling doesn't end a drag.
            m_client->sendPointer(
                { uint8_t(m_buttons.rawValue | (steps > 0 ? positive : negative)) }, point->x(), point->y());
            m_client->sendPointer(m_buttons, point->x(), point->y());
        }
    };
    clicks(stepsY, qm::RFB::Buttons::scrollUp, qm::RFB::Buttons::scrollDown);
    clicks(stepsX, qm::RFB::Buttons::scrollLeft, qm::RFB::Buttons::scrollRight);
}

// Takes a key code after remapping. Codes without a mapping are ignored, and those sent down stay
// in m_pressedKeys until released, here or by releaseInput.
void RFBDisplayView::sendMacKey(uint16_t keyCode, bool down)
{
    auto key = qm::QEMUKeyMap::key(keyCode);
    if (!key || !m_client)
        return;
    if (down) {
        // A repeat of a held lock key doesn't toggle the guest's lock again.
        if (m_pressedKeys.insert(keyCode).second)
            m_locks.keySent(keyCode);
    } else {
        m_pressedKeys.erase(keyCode);
    }
    m_client->sendKey(down, key->keysym, key->scancode);
}

// Presses and releases each key in turn, leaving m_pressedKeys and the lock tracking untouched. It
// carries the taps that m_locks asks for.
void RFBDisplayView::tapKeys(const std::vector<uint16_t>& keyCodes)
{
    for (auto code : keyCodes)
        if (auto key = qm::QEMUKeyMap::key(code); key && m_client) {
            m_client->sendKey(true, key->keysym, key->scancode);
            m_client->sendKey(false, key->keysym, key->scancode);
        }
}

void RFBDisplayView::keyPressEvent(QKeyEvent* event)
{
    auto code = qm::LinuxKeyMap::macKeyCodeForX11(event->nativeScanCode());
    if (!code)
        return;
    auto sent = m_remapper ? m_remapper().remapKeyCode(*code) : *code;
    // Filed under the host's key, so the release can find what was sent even if the remapping has
    // changed since.
    m_sentFor[*code] = sent;
    // The guest's lock this key depends on follows the host's before the key goes.
    if (m_client)
        tapKeys(m_locks.tapsBefore(sent, HostLockKeys::of(*event), m_pressedKeys));
    sendMacKey(sent, true);
}

void RFBDisplayView::keyReleaseEvent(QKeyEvent* event)
{
    // The desktop repeats a held key as release-press pairs; the guest repeats on its own.
    if (event->isAutoRepeat())
        return;
    auto code = qm::LinuxKeyMap::macKeyCodeForX11(event->nativeScanCode());
    if (!code)
        return;
    // A setting changed while the key was held doesn't leave the guest holding the other key.
    auto held = m_sentFor.find(*code);
    auto sent = held != m_sentFor.end() ? held->second : *code;
    if (held != m_sentFor.end())
        m_sentFor.erase(held);
    sendMacKey(sent, false);
}

bool RFBDisplayView::event(QEvent* event)
{
    // While the guest has the keyboard, no shortcut of the application takes a key from it, apart
    // from the window's own full-screen toggle.
    if (event->type() == QEvent::ShortcutOverride && m_focused && m_client) {
        auto* key = static_cast<QKeyEvent*>(event);
        bool fullScreenToggle = key->key() == Qt::Key_F11 && !(key->modifiers() & ~Qt::KeypadModifier);
        if (!fullScreenToggle) {
            // Accepting the override makes Qt deliver the key as an ordinary press, which
            // keyPressEvent passes to the guest. Plain F11 is left out; Shift+F11 still goes to
            // the guest.
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

// Once focus or activation is lost, the real key releases may go to another window, and the guest
// would keep the keys held. Remapped codes are what m_pressedKeys stores, so the releases match
// what was sent.
void RFBDisplayView::releaseInput()
{
    for (auto code : std::set<uint16_t>(m_pressedKeys))
        if (auto key = qm::QEMUKeyMap::key(code); key && m_client)
            m_client->sendKey(false, key->keysym, key->scancode);
    m_pressedKeys.clear();
    m_sentFor.clear();
    if (m_buttons.rawValue != 0 && m_client) {
        m_buttons = {};
        m_client->sendPointer(m_buttons, 0, 0);
    }
}

void RFBDisplayView::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    m_focused = true;
    // Either lock may have changed on the host while the window was elsewhere.
    if (m_client)
        tapKeys(m_locks.tapsToMatch(HostLockKeys::now()));
    if (m_onFocusChange)
        m_onFocusChange(true);
    updateKeyboardGrab();
}

void RFBDisplayView::focusOutEvent(QFocusEvent* event)
{
    // Done for popups too: the popup takes the keyboard, so the release of a held key may never
    // come here.
    releaseInput();
    QWidget::focusOutEvent(event);
    // A popup taking the keyboard for a moment doesn't end the guest's focus.
    if (event->reason() == Qt::PopupFocusReason) {
        updateKeyboardGrab();
        return;
    }
    m_focused = false;
    if (m_onFocusChange)
        m_onFocusChange(false);
    updateKeyboardGrab();
}

void RFBDisplayView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange) {
        // Covers a window that loses activation; the grab is then worked out again in both
        // directions.
        if (!isActiveWindow())
            releaseInput();
        updateKeyboardGrab();
    }
}

void RFBDisplayView::setCapturesSystemKeys(bool captures)
{
    m_capturesSystemKeys = captures;
    updateKeyboardGrab();
}

// Called again whenever one of the conditions may have changed. m_grabbing records the present
// state, so repeated calls do nothing and each grab is matched by one release.
void RFBDisplayView::updateKeyboardGrab()
{
    // The desktop's own shortcuts stay away exactly while the guest has the keyboard in the
    // active window of a connected display, unless the capture mode leaves them to the desktop.
    // A popup that is up (a menu, the Sharing popover) needs the keyboard and pointer itself: a
    // grab kept under it leaves clicks outside it, and the next click on its button, unanswered.
    bool wanted = m_capturesSystemKeys && m_focused && m_client && isActiveWindow() && isVisible()
        && !QApplication::activePopupWidget();
    if (wanted && !m_grabbing) {
        grabKeyboard();
        m_grabbing = true;
    } else if (!wanted && m_grabbing) {
        releaseKeyboard();
        m_grabbing = false;
    }
}

}
