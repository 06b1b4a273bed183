/*
 * Watches input through an event filter on the whole application, narrowed to the owner's window,
 * and decides what reaches the guest view. Key events pass on untouched while their modifiers feed
 * the release chord detector; mouse events may be swallowed or replaced by others sent to the
 * view. The settings behind these choices sit in Rules, filled by reloadPreferences, which the
 * constructor runs first. Filtering lasts from start to stop, and guestFocusChanged has to be told
 * of focus moves so that the chord starts afresh.
 */
#include "Quillmoor/VMWindow/KeyboardCaptureController.h"

#include "Quillmoor/VMWindow/RFBDisplayView.h"
#include "Quillmoor/VMWindow/VMWindowController.h"
#include "QuillmoorKit/Runtime/VMItem.h"
#include "QuillmoorKit/Runtime/VMRunner.h"
#include "QuillmoorKit/VMWindow/KeyComboRecorder.h"
#include "QuillmoorKit/VMWindow/KeyboardCapture.h"
#include "QuillmoorKit/VMWindow/LinuxKeyMap.h"
#include "QuillmoorKit/VMWindow/ShortcutGroups.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

namespace quillmoor {

// Qt modifiers without a counterpart here, such as the keypad flag, are dropped. Control with
// Shift gives control | shift.
qm::HotKeyModifiers guestModifiers(Qt::KeyboardModifiers modifiers)
{
    uint8_t raw = 0;
    if (modifiers & Qt::ControlModifier)
        raw |= qm::HotKeyModifiers::control;
    if (modifiers & Qt::AltModifier)
        raw |= qm::HotKeyModifiers::option;
    if (modifiers & Qt::ShiftModifier)
        raw |= qm::HotKeyModifiers::shift;
    if (modifiers & Qt::MetaModifier)
        raw |= qm::HotKeyModifiers::command;
    return { raw };
}

namespace {

    // The modifier a Mac modifier key belongs to; 0 for Caps Lock, Fn and other keys.
    uint8_t modifierOf(uint16_t macKeyCode)
    {
        // Each modifier has two codes, one for the key on either side, so both Control keys (59
        // and 62) count as the same member of the chord.
        switch (macKeyCode) {
        case 59:
        case 62:
            return qm::HotKeyModifiers::control;
        case 58:
        case 61:
            return qm::HotKeyModifiers::option;
        case 56:
        case 60:
            return qm::HotKeyModifiers::shift;
        case 55:
        case 54:
            return qm::HotKeyModifiers::command;
        default:
            return 0;
        }
    }

}

// The header only forward-declares these types. The controller's destructor is defined in this
// file because unique_ptr can delete Rules only where it is complete.
struct KeyboardCaptureController::Rules {
    qm::ReleaseChordDetector detector;
    qm::KeyboardCaptureMode mode = qm::KeyboardCaptureModes::defaultValue;
    qm::PointerOptions pointer;
    qm::FirstClickFilter firstClick;
};

KeyboardCaptureController::KeyboardCaptureController(VMWindowController& owner, qm::Preferences& preferences)
    : QObject(&owner)
    , m_owner(owner)
    , m_preferences(preferences)
    , m_rules(std::make_unique<Rules>())
{
    reloadPreferences();
}

KeyboardCaptureController::~KeyboardCaptureController()
{
    stop();
}

qm::KeyboardCaptureMode KeyboardCaptureController::captureMode() const
{
    return m_rules->mode;
}

const qm::ReleaseChordDetector& KeyboardCaptureController::detector() const
{
    return m_rules->detector;
}

void KeyboardCaptureController::reloadPreferences()
{
    auto shortcut
        = qm::ReleaseShortcuts::fromRawValue(m_preferences.stringValue(qm::ReleaseShortcuts::preferenceKey, ""))
              .value_or(qm::ReleaseShortcuts::defaultValue);
    // An unchanged chord skips setChord, so reloading other settings leaves the detector as it
    // was.
    if (qm::ReleaseShortcuts::modifiers(shortcut) != m_rules->detector.chord)
        m_rules->detector.setChord(qm::ReleaseShortcuts::modifiers(shortcut));
    auto mode
        = qm::KeyboardCaptureModes::fromRawValue(m_preferences.stringValue(qm::KeyboardCaptureModes::preferenceKey, ""))
              .value_or(qm::KeyboardCaptureModes::defaultValue);
    m_rules->pointer = { m_preferences.boolValue("input.ignoresFirstClick", false),
        m_preferences.boolValue("input.invertsScrolling", false),
        m_preferences.boolValue("input.controlClickIsRightClick", false) };
    // The new mode is stored before the call, since applySystemKeys reads it from the rules; an
    // unchanged mode leaves the view alone.
    if (std::exchange(m_rules->mode, mode) != mode)
        applySystemKeys();
}

void KeyboardCaptureController::start()
{
    if (m_started)
        return;
    m_started = true;
    // The filter goes on the application, since one on the window alone would miss events
    // delivered to its child widgets.
    qApp->installEventFilter(this);
    applySystemKeys();
}

// Works out the answer from the mode and the full screen state at this moment, so it has to run
// again when either changes or a new view appears. Without a view nothing is kept for later.
void KeyboardCaptureController::applySystemKeys()
{
    if (auto* view = m_owner.guestView())
        view->setCapturesSystemKeys(
            qm::KeyboardCaptureModes::capturesSystemKeys(m_rules->mode, m_owner.isFullScreen()));
}

qm::KeyRemapper KeyboardCaptureController::remapper() const
{
    auto& config = m_owner.item()->config();
    if (!config)
        return {};
    return config->keyboardOptions().remapper(qm::VMKeyboardSettings::swapsByDefault(config->guest()));
}

void KeyboardCaptureController::stop()
{
    if (!m_started)
        return;
    m_started = false;
    qApp->removeEventFilter(this);
}

bool KeyboardCaptureController::capturesOnFocus() const
{
    return qm::KeyboardCaptureModes::capturesOnFocus(m_rules->mode, m_owner.isFullScreen());
}

bool KeyboardCaptureController::isGuestFocused() const
{
    auto* view = m_owner.guestView();
    return view && view->hasFocus();
}

bool KeyboardCaptureController::isRunning() const
{
    return m_owner.item()->runner()->state() == qm::VMState::running;
}

void KeyboardCaptureController::windowDidBecomeKey()
{
    if (capturesOnFocus() && isRunning())
        capture();
}

void KeyboardCaptureController::capture()
{
    if (auto* view = m_owner.guestView(); view && !view->hasFocus())
        view->setFocus(Qt::OtherFocusReason);
}

void KeyboardCaptureController::release()
{
    auto* view = m_owner.guestView();
    if (!view || !view->hasFocus())
        return;
    // The window keeps the focus itself, on no view of the guest.
    m_owner.centralWidget()->setFocus(Qt::OtherFocusReason);
    m_owner.showHint(QStringLiteral("Keyboard released · Click the VM to capture it"));
}

void KeyboardCaptureController::guestFocusChanged(bool focused)
{
    // Keys let go while another window has the focus are not seen here, so a remembered key could
    // count as held for good. A focus change in either direction therefore starts from none.
    m_rules->detector.reset();
    m_heldModifierKeys.clear();
    // The hint shows once in this controller's life, at the first focus.
    if (focused && !m_shownHint) {
        m_shownHint = true;
        auto shortcut
            = qm::ReleaseShortcuts::fromRawValue(m_preferences.stringValue(qm::ReleaseShortcuts::preferenceKey, ""))
                  .value_or(qm::ReleaseShortcuts::defaultValue);
        m_owner.showHint(
            QStringLiteral("Press %1 to release the keyboard")
                .arg(QString::fromStdString(qm::KeyboardShortcutCatalog::desktopKeys(
                    qm::ReleaseShortcuts::glyphs(shortcut), qm::KeyboardShortcutCatalog::KeyMapping::guest))));
    }
}

bool KeyboardCaptureController::eventFilter(QObject* watched, QEvent* event)
{
    // An application filter also sees objects that aren't widgets, such as QWindow, and the
    // widgets of other windows; both are let through.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != &m_owner)
        return false;
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        // Keys come to the focus widget once; the window sees them again while they propagate.
        if (widget != QApplication::focusWidget())
            return false;
        return routeKey(event);
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
        return routeMouse(watched, event);
    default:
        return false;
    }
}

bool KeyboardCaptureController::routeKey(QEvent* event)
{
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->isAutoRepeat())
        return false;
    auto code = qm::LinuxKeyMap::macKeyCodeForX11(key->nativeScanCode());
    uint8_t member = code ? modifierOf(*code) : 0;
    // A press of any other key, Caps Lock included, is reported to the detector; its release is
    // not.
    if (member == 0) {
        if (event->type() == QEvent::KeyPress)
            m_rules->detector.noteKeyPress();
        return false;
    }
    if (event->type() == QEvent::KeyPress)
        m_heldModifierKeys.insert(*code);
    else
        m_heldModifierKeys.erase(*code);
    uint8_t held = 0;
    // The mask is rebuilt from the keys still down: with 59 and 62 held, letting go of 59 leaves
    // 62, and Control stays in the mask.
    for (auto heldCode : m_heldModifierKeys)
        held |= modifierOf(heldCode);
    // The chord is read from the physical keys, whatever the guest makes of them.
    if (m_rules->detector.update({ held }) && isGuestFocused()) {
        // Queued, so the view gets this key event while it still has the focus; a direct call
        // would move the focus away before the event is delivered.
        QMetaObject::invokeMethod(
            this, [this] { release(); }, Qt::QueuedConnection);
    }
    return false;
}

bool KeyboardCaptureController::routeMouse(QObject* watched, QEvent* event)
{
    auto* view = m_owner.guestView();
    if (!view || watched != view)
        return false;
    auto guest = m_owner.item()->config() ? m_owner.item()->config()->guest() : qm::GuestOS::linux;
    if (event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (!m_rules->pointer.invertsScrollingFor(guest))
            return false;
        QWheelEvent inverted(wheel->position(), wheel->globalPosition(), -wheel->pixelDelta(), -wheel->angleDelta(),
            wheel->buttons(), wheel->modifiers(), wheel->phase(), !wheel->inverted(), wheel->source());
        QCoreApplication::sendEvent(view, &inverted);
        return true;
    }
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (event->type() == QEvent::MouseButtonPress) {
        // The right-button press sent below comes through this same filter and leaves by this
        // branch, so it isn't converted again.
        if (mouse->button() != Qt::LeftButton) {
            m_rules->detector.noteKeyPress();
            return false;
        }
        bool enabled = m_rules->pointer.ignoresFirstClick && isRunning();
        if (m_rules->firstClick.shouldSwallowDown(enabled, isGuestFocused(), m_owner.isActiveWindow())) {
            // The view doesn't see a swallowed press, so capture gives it the focus here.
            capture();
            return true;
        }
        m_rules->detector.noteKeyPress();
        if (auto modifiers = m_rules->pointer.rightClickModifiers(guestModifiers(mouse->modifiers()), guest)) {
            // Control only chose the button, so it is removed; Shift or Alt held with it stay for
            // the guest.
            Qt::KeyboardModifiers kept = mouse->modifiers() & ~Qt::ControlModifier;
            QMouseEvent right(QEvent::MouseButtonPress, mouse->position(), mouse->globalPosition(), Qt::RightButton,
                Qt::RightButton, kept);
            QCoreApplication::sendEvent(view, &right);
            m_rightClicking = true;
            return true;
        }
        return false;
    }
    if (event->type() == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton) {
        // The first-click rule is asked first: the release of a swallowed press must be swallowed
        // too, or the view would see a button go up that never went down.
        if (m_rules->firstClick.takeSwallowedUp())
            return true;
        // The flag decides, not the modifiers: Control may already be up when the button is let
        // go, and the view must still get a right release for its right press.
        if (std::exchange(m_rightClicking, false)) {
            QMouseEvent right(QEvent::MouseButtonRelease, mouse->position(), mouse->globalPosition(), Qt::RightButton,
                Qt::NoButton, mouse->modifiers() & ~Qt::ControlModifier);
            QCoreApplication::sendEvent(view, &right);
            return true;
        }
        return false;
    }
    // Dragging after a swallowed press is hidden from the view until the button goes up.
    if (event->type() == QEvent::MouseMove && (mouse->buttons() & Qt::LeftButton))
        return m_rules->firstClick.swallowingUp;
    return false;
}

}
