#pragma once

namespace quillmoor {

// Whether what a window leaves transparent shows the desktop behind it. An X11 desktop without a
// compositing manager (no owner of `_NET_WM_CM_S<screen>`) draws it black; Wayland always
// composites, and so does a window drawn off screen.
bool desktopComposites();

}
