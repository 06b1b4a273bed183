#pragma once

class QColor;
class QWidget;

namespace tarnwell {

// The kit's keyboard focus ring for controls that paint themselves: a 2-point line in focusRingColor, two points clear
// of the control's edge and following its corners, drawn around the control in its parent so the control needs no
// room of its own for it. It shows, as the platform's rings do, once the window has been moved through by keyboard,
// and goes with the focus.
void useFocusRing(QWidget* control, double cornerRadius);
// The ring's colour: the accent at 50 % on a light window; on a dark one the theme's text colour,
// since there an accent ring reads as the accent border of a chosen card or row.
QColor focusRingColor(const QWidget* control);
// A capsule's ring: its radius is half the control's height.
void useCapsuleFocusRing(QWidget* control);
// The ring around `control` while it shows one.
QWidget* focusRingAround(const QWidget* control);

}
