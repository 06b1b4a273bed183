#include "Quillmoor/Shell/X11KeyGrab.h"

#include "QuillmoorKit/VMWindow/LinuxKeyMap.h"

#include <cstdlib>
#include <memory>

namespace quillmoor {

namespace {

    template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

    // The evdev code of Num Lock, as the X server numbers its keys.
    constexpr uint8_t numLockKey = 69 + 8;

}

X11KeyGrab::X11KeyGrab(xcb_connection_t* connection, xcb_window_t root)
    : m_connection(connection)
    , m_root(root)
{
}

X11KeyGrab::~X11KeyGrab()
{
    ungrab();
}

uint16_t X11KeyGrab::modifierMask(qm::HotKeyModifiers modifiers)
{
    uint16_t mask = 0;
    if (modifiers.contains(qm::HotKeyModifiers::command))
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers.contains(qm::HotKeyModifiers::option))
        mask |= XCB_MOD_MASK_1;
    if (modifiers.contains(qm::HotKeyModifiers::shift))
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers.contains(qm::HotKeyModifiers::control))
        mask |= XCB_MOD_MASK_4;
    return mask;
}

uint16_t X11KeyGrab::numLockMask(xcb_connection_t* connection)
{
    if (!connection)
        return XCB_MOD_MASK_2;
    auto cookie = xcb_get_modifier_mapping(connection);
    Reply<xcb_get_modifier_mapping_reply_t> reply(
        xcb_get_modifier_mapping_reply(connection, cookie, nullptr), &std::free);
    if (!reply)
        return XCB_MOD_MASK_2;
    const xcb_keycode_t* keys = xcb_get_modifier_mapping_keycodes(reply.get());
    int perModifier = reply->keycodes_per_modifier;
    for (int modifier = 0; modifier < 8; ++modifier)
        for (int i = 0; i < perModifier; ++i)
            if (keys[modifier * perModifier + i] == numLockKey)
                return uint16_t(1u << modifier);
    return XCB_MOD_MASK_2;
}

bool X11KeyGrab::grab(const qm::HotKeySpec& spec)
{
    ungrab();
    auto key = qm::LinuxKeyMap::x11KeyCodeForMac(spec.keyCode);
    if (!m_connection || !key || *key > 255)
        return false;
    uint16_t modifiers = modifierMask(spec.modifiers);
    uint16_t numLock = numLockMask(m_connection);
    const uint16_t variants[] = { 0, XCB_MOD_MASK_LOCK, numLock, uint16_t(XCB_MOD_MASK_LOCK | numLock) };
    std::vector<xcb_void_cookie_t> cookies;
    for (uint16_t locks : variants)
        cookies.push_back(xcb_grab_key_checked(m_connection, 1, m_root, uint16_t(modifiers | locks), uint8_t(*key),
            XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    bool refused = false;
    for (auto cookie : cookies) {
        // BadAccess: another client grabbed this combination first.
        if (xcb_generic_error_t* error = xcb_request_check(m_connection, cookie)) {
            refused = true;
            std::free(error);
        }
    }
    m_keyCode = uint8_t(*key);
    m_modifiers = modifiers;
    m_locks = uint16_t(XCB_MOD_MASK_LOCK | numLock);
    if (refused) {
        ungrab();
        return false;
    }
    return true;
}

void X11KeyGrab::ungrab()
{
    if (!m_keyCode)
        return;
    const uint16_t variants[] = { 0, XCB_MOD_MASK_LOCK, uint16_t(m_locks & ~XCB_MOD_MASK_LOCK), m_locks };
    // Ungrabbing what another client holds does nothing to its grab.
    for (uint16_t locks : variants)
        xcb_ungrab_key(m_connection, m_keyCode, m_root, uint16_t(m_modifiers | locks));
    xcb_flush(m_connection);
    m_keyCode = 0;
}

bool X11KeyGrab::matches(const xcb_generic_event_t* event) const
{
    if (!m_keyCode || !event || (event->response_type & 0x7F) != XCB_KEY_PRESS)
        return false;
    auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
    return press->detail == m_keyCode && (press->state & ~m_locks & 0xFF) == m_modifiers;
}

}
