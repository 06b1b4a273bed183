#pragma once

#include "QuillmoorKit/Configuration/HotKeySpec.h"

#include <cstdint>
#include <optional>
#include <vector>
#include <xcb/xcb.h>

namespace quillmoor {

// A chord grabbed on the root window of an X11 display, so that its presses reach us whichever
// application has the keyboard. Num Lock and Caps Lock don't change what the chord is, so each
// combination of the two is grabbed too. Another client holding any of them makes the grab fail
// as a whole, leaving nothing grabbed.
class X11KeyGrab {
public:
    X11KeyGrab(xcb_connection_t* connection, xcb_window_t root);
    ~X11KeyGrab();
    X11KeyGrab(const X11KeyGrab&) = delete;
    X11KeyGrab& operator=(const X11KeyGrab&) = delete;

    // False when the key has no place on a PC keyboard or another client holds the chord.
    bool grab(const qm::HotKeySpec& spec);
    void ungrab();
    // The connection went away with the application: nothing is held any more.
    void abandon() { m_keyCode = 0; }
    bool isGrabbed() const { return m_keyCode != 0; }
    // A press of the grabbed chord, whatever the lock keys.
    bool matches(const xcb_generic_event_t* event) const;

    // The desktop's modifiers for ours: Command is Ctrl, Option is Alt, Control is Super.
    static uint16_t modifierMask(qm::HotKeyModifiers modifiers);
    // The modifier the desktop's Num Lock key locks (Mod2 on nearly every desktop).
    static uint16_t numLockMask(xcb_connection_t* connection);

private:
    xcb_connection_t* m_connection;
    xcb_window_t m_root;
    uint8_t m_keyCode = 0;
    uint16_t m_modifiers = 0;
    uint16_t m_locks = 0;
};

}
