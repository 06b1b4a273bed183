#pragma once

#include <string>

namespace quillmoor {

// A launch that the desktop announced (DESKTOP_STARTUP_ID) and that ends without a window of its
// own, because a running instance took its work: the desktop is told it is over, or its busy
// pointer and taskbar entry would wait out their time.
namespace StartupNotification {

    // The launch's id, read before the toolkit takes it from the environment; empty when none.
    std::string launchID();
    // Sends "remove" for the id on the application's X11 connection; nothing elsewhere.
    void complete(const std::string& id);

}

}
