#pragma once

#include "Platform/Concurrency/Observable.h"
#include "Platform/Core/UUID.h"

#include <functional>
#include <optional>

namespace qm {

// A point and a rectangle in a window's coordinates.
struct WindowPoint {
    double x = 0;
    double y = 0;
};
struct WindowRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool contains(WindowPoint point) const
    {
        return point.x >= x && point.x < x + width && point.y >= y && point.y < y + height;
    }
};

// One input event addressed to this application, with what the window side knows of its window.
struct WindowInputEvent {
    enum class Kind { mouseDown, keyDown, scrollWheel };
    Kind kind = Kind::mouseDown;
    // The VM whose window received the event; none for other windows.
    std::optional<UUID> vm;
    bool commandModifier = false;
    WindowPoint location;
    // The window's content layout rectangle.
    WindowRect contentRect;
    // The guest's screen view in window coordinates, when it is in this window and visible.
    std::optional<WindowRect> guestView;
};

// What the run-time controllers use of the VM windows. Main queue only.
class VMWindowSystem {
public:
    virtual ~VMWindowSystem() = default;
    virtual bool hasWindow(const UUID& vm) const = 0;
    // The application is active and the VM's window is its key window.
    virtual bool isInFront(const UUID& vm) const = 0;
    // The VM of the application's key window.
    virtual std::optional<UUID> keyWindowVM() const = 0;
    // Sees clicks, key presses and scrolling in this application's windows; the handler returns
    // true to keep the event from its window.
    [[nodiscard]] virtual Subscription monitorInput(std::function<bool(const WindowInputEvent&)> handler) = 0;
    // Told when a window becomes or stops being key, closes, or the application (de)activates.
    [[nodiscard]] virtual Subscription observeWindowChanges(std::function<void()> changed) = 0;
    // Told at once whenever what `hasWindow` answers changes: a VM's window opened or closed.
    [[nodiscard]] virtual Subscription observeOpenWindows(std::function<void()> changed) = 0;
    // Captures the VM's current screen as its thumbnail, if it has a screen.
    virtual void captureThumbnail(const UUID& vm) = 0;
};

}
