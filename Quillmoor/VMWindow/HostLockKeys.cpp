#include "Quillmoor/VMWindow/HostLockKeys.h"

#include "Quillmoor/Shell/X11KeyGrab.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <xcb/xcb.h>

// Xlib's macros (None, Bool, KeyPress...) clash with Qt's names: included last, and this file is
// compiled on its own, never in a batch with others.
#include <X11/XKBlib.h>

namespace quillmoor::HostLockKeys {

namespace {

    QNativeInterface::QX11Application* x11()
    {
        auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        if (!app || QGuiApplication::platformName() != QStringLiteral("xcb"))
            return nullptr;
        return app->nativeInterface<QNativeInterface::QX11Application>();
    }

    // The desktop's Num Lock modifier, asked again each time the window takes the keyboard.
    uint16_t numLockModifier = XCB_MOD_MASK_2;

    std::optional<bool> indicator(Display* display, const char* name)
    {
        Atom atom = XInternAtom(display, name, True);
        int on = 0;
        if (atom == 0 || !XkbGetNamedIndicator(display, atom, nullptr, &on, nullptr, nullptr))
            return std::nullopt;
        return on != 0;
    }

}

std::optional<qm::LockKeys> now()
{
    auto* native = x11();
    if (!native || !native->display())
        return std::nullopt;
    numLockModifier = X11KeyGrab::numLockMask(native->connection());
    auto caps = indicator(native->display(), "Caps Lock");
    auto num = indicator(native->display(), "Num Lock");
    if (!caps || !num)
        return std::nullopt;
    return qm::LockKeys { *caps, *num };
}

std::optional<qm::LockKeys> of(const QKeyEvent& event)
{
    auto platform = QGuiApplication::platformName();
    uint16_t numLock = XCB_MOD_MASK_2;
    if (platform == QStringLiteral("xcb"))
        numLock = numLockModifier;
    else if (!platform.startsWith(QStringLiteral("wayland")) && platform != QStringLiteral("offscreen"))
        return std::nullopt;
    auto state = event.nativeModifiers();
    return qm::LockKeys { (state & XCB_MOD_MASK_LOCK) != 0, (state & numLock) != 0 };
}

}
