#pragma once

#include <functional>

class QWidget;

namespace quillmoor {

// Moves `panel` so that it stands centred over `window`'s frame, kept inside the free area of the
// window's screen (or the window, where it reaches past the screen).
void centreOver(QWidget* panel, const QWidget* window);

// Moves a window that has grown past the free area of its screen, or past the frame of the window
// `over` it stands over, back inside, as far as it fits; its top edge stays where it can.
void keepOnScreen(QWidget* window, const QWidget* over = nullptr);

// Runs `show` for `panel` centred over `window` once the window has its place on the screen: at
// once when it is on screen, else when it is first drawn there, since a window manager places a
// new window only as it maps it. Nothing runs when the panel goes away first.
void showCentredOver(QWidget* panel, QWidget* window, std::function<void()> show);

}
