#pragma once

class QCoreApplication;

namespace quillmoor {

// Every shortcut Qt writes for a person (menus, tooltips, the shortcut windows) names the key with
// the Windows logo "Super", as Linux desktops do, rather than Qt's "Meta". Installed once at start-up.
void useDesktopKeyNames(QCoreApplication& application);

}
