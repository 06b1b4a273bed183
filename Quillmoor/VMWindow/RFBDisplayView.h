#pragma once

#include "QuillmoorKit/Configuration/KeyCombo.h"
#include "QuillmoorKit/Engine/RFB.h"
#include "QuillmoorKit/Engine/RFBFramebuffer.h"
#include "QuillmoorKit/VMWindow/GuestLockKeys.h"

#include <QCursor>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace qm {
class ByteStream;
class RFBClient;
}

namespace quillmoor {

// Shows a running engine VM's screen from its display socket and feeds it the keyboard and the
// pointer. The picture is drawn straight from the frame mirror's memory, scaled to fit and
// letter-boxed; keys travel as Mac key codes through the engine key map.
class RFBDisplayView : public QWidget {
    Q_OBJECT
public:
    // Connection attempts before giving up, and the pause between them.
    static constexpr int connectAttempts = 40;
    static constexpr int connectRetryMilliseconds = 50;
    static constexpr int resizeDelayMilliseconds = 300;
    static constexpr double preciseScrollUnit = 12.0;
    static constexpr int maxWheelClicks = 10;

    explicit RFBDisplayView(QWidget* parent = nullptr);
    ~RFBDisplayView() override;

    void configure(
        bool resizesGuest, std::function<void(bool)> onFocusChange, std::function<void(std::exception_ptr)> onClose);
    // Starts over with a new connection; results of earlier ones are dropped.
    void connectTo(const std::string& socketPath);
    void disconnect();

    // Where the guest picture lies in the view.
    QRectF imageRect() const;
    // The guest pixel under a view position, held to the picture's edges; none before a frame.
    std::optional<QPoint> guestPoint(const QPointF& position) const;
    // The last frame shown, as a copy; null before the first frame.
    QImage currentImage() const;
    QSize frameSize() const { return m_frameSize; }
    bool isFocused() const { return m_focused; }
    bool hasClient() const { return m_client != nullptr; }
    const std::set<uint16_t>& pressedKeys() const { return m_pressedKeys; }
    std::optional<std::pair<int, int>> requestedDesktopSize() const { return m_requestedSize; }

    // How the keys pressed in the view are rewritten for the guest, asked at each press; keys
    // typed by the application go as they are.
    void setKeyRemapper(std::function<qm::KeyRemapper()> remapper) { m_remapper = std::move(remapper); }
    // Whether the desktop's own shortcuts go to the guest while it has the keyboard.
    void setCapturesSystemKeys(bool captures);
    bool capturesSystemKeys() const { return m_capturesSystemKeys; }
    bool isGrabbingKeyboard() const { return m_grabbing; }

    // Sends one Mac key code down or up, when the engine key map names it and a client exists.
    void sendMacKey(uint16_t keyCode, bool down);
    // The guest's Caps Lock and Num Lock as the window counts them: its lights' last report and
    // the lock keys sent since. None before the first report of this connection.
    std::optional<qm::LockKeys> guestLocks() const { return m_locks.guest(); }
    // Lets go of every key and button the guest believes held.
    void releaseInput();
    // Brings the mirror up to date and repaints what changed.
    void presentFrame();

Q_SIGNALS:
    // The guest's picture changed (screen recordings follow it).
    void frameChanged();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void keyReleaseEvent(QKeyEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;
    bool event(QEvent*) override;
    bool focusNextPrevChild(bool) override { return false; }
    void changeEvent(QEvent*) override;

private:
    struct Link;
    void sendPointer(const QPointF& position);
    void scheduleGuestResize();
    void resizeGuestToView();
    void updateGuestCursor();
    void updateKeyboardGrab();
    void connected(std::shared_ptr<qm::ByteStream> connection, int generation);
    // Presses and releases each lock key, outside `pressedKeys`.
    void tapKeys(const std::vector<uint16_t>& keyCodes);

    bool m_resizesGuest = true;
    std::function<void(bool)> m_onFocusChange;
    std::function<void(std::exception_ptr)> m_onClose;
    std::shared_ptr<Link> m_link;
    std::unique_ptr<qm::RFBClient> m_client;
    std::shared_ptr<qm::RFBFramebuffer> m_framebuffer;
    int m_generation = 0;
    qm::RFBFrameMirror m_mirror;
    QSize m_frameSize;
    qm::RFB::Buttons m_buttons;
    std::set<uint16_t> m_pressedKeys;
    std::function<qm::KeyRemapper()> m_remapper;
    // What each held physical key went down as, so that it comes up as the same key.
    std::map<uint16_t, uint16_t> m_sentFor;
    qm::GuestLockKeys m_locks;
    QPointF m_scrollAccumulator;
    std::optional<qm::RFB::Cursor> m_cursorShape;
    QTimer m_resizeTimer;
    std::optional<std::pair<int, int>> m_requestedSize;
    bool m_focused = false;
    bool m_grabbing = false;
    bool m_capturesSystemKeys = true;
};

}
