#pragma once

#include "Platform/Core/Preferences.h"
#include "QuillmoorKit/Configuration/HotKeySpec.h"

#include <QObject>
#include <cstdint>
#include <memory>
#include <set>

namespace qm {
enum class KeyboardCaptureMode;
struct KeyRemapper;
struct ReleaseChordDetector;
}

namespace quillmoor {

// The guest's modifiers for Qt's: each key stands for itself, Super being the guest's Command.
qm::HotKeyModifiers guestModifiers(Qt::KeyboardModifiers modifiers);

class VMWindowController;

// Routes a VM window's input for its guest: the release chord, the first click that only focuses,
// Control-click as a right click and inverted scrolling; captures and releases the keyboard with
// its hints.
class KeyboardCaptureController : public QObject {
    Q_OBJECT
public:
    KeyboardCaptureController(VMWindowController& owner, qm::Preferences& preferences);
    ~KeyboardCaptureController() override;

    // Reads the input settings again (they may change while windows are open); a changed capture
    // mode applies to the system keys at once.
    void reloadPreferences();
    void start();
    void stop();

    bool capturesOnFocus() const;
    bool isGuestFocused() const;
    void windowDidBecomeKey();
    void capture();
    void release();
    void guestFocusChanged(bool focused);
    // Lets the guest display take the desktop's shortcuts as the capture mode allows.
    void applySystemKeys();
    // How keys reach this VM's guest: its Command/Control swap and ISO key fix, read now.
    qm::KeyRemapper remapper() const;

    qm::KeyboardCaptureMode captureMode() const;
    const qm::ReleaseChordDetector& detector() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool isRunning() const;
    bool routeKey(QEvent* event);
    bool routeMouse(QObject* watched, QEvent* event);

    VMWindowController& m_owner;
    qm::Preferences& m_preferences;
    // The capture rules, kept apart from this header.
    struct Rules;
    std::unique_ptr<Rules> m_rules;
    std::set<uint16_t> m_heldModifierKeys;
    bool m_shownHint = false;
    // A Control-click went to the guest as a right click; its release goes the same way.
    bool m_rightClicking = false;
    bool m_started = false;
};

}
