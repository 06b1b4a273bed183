#pragma once

#include "QuillmoorKit/Configuration/HotKeySpec.h"

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

namespace quillmoor {

class X11KeyGrab;

// The VM switcher's keyboard shortcut: grabbed on the desktop where the session is X11, and
// watched among the application's own key presses, so that it works inside the application even
// when the desktop refuses it. A press reaching both acts once.
class SwitcherHotKey : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // Presses closer together than this act once.
    static constexpr double debounceSeconds = 0.15;

    static SwitcherHotKey& shared();
    // An X11 session, where an application may take a desktop-wide chord.
    static bool desktopTakesShortcuts();
    SwitcherHotKey();
    ~SwitcherHotKey() override;

    const std::optional<qm::HotKeySpec>& spec() const { return m_spec; }
    // Registers nothing; call registerHotKey afterwards.
    void setSpec(const std::optional<qm::HotKeySpec>& spec);
    bool isRegistered() const { return m_registered; }
    bool isSuspended() const { return m_suspended; }
    void setSuspended(bool suspended) { m_suspended = suspended; }

    // Drops the old grab, then grabs the current chord unless suspended, unset or refused by its
    // rules. Without an X11 session nothing can be grabbed, and the chord works inside only.
    void registerHotKey();
    // Drops the grab but leaves isRegistered as it was (while the recorder records).
    void unregisterHotKey();
    // Once: the application's own key presses that match the chord act and go no further.
    void installLocalMonitor();

    // What a press does (the switcher's hot-key action).
    std::function<void()> onFire;
    // Seconds on a clock that never goes back; tests move it.
    std::function<double()> now;

    // A press of the chord, from either path.
    void fire();
    // The chord can be pressed: set, not suspended and allowed by the rules.
    bool isArmed() const;

signals:
    void registrationChanged(bool registered);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void setRegistered(bool registered);

    std::optional<qm::HotKeySpec> m_spec;
    bool m_registered = false;
    bool m_suspended = false;
    bool m_monitorInstalled = false;
    bool m_filterInstalled = false;
    double m_lastFire = -1e9;
    std::unique_ptr<X11KeyGrab> m_grab;
};

}
