#pragma once

namespace tarnwell {

// The desktop's accessibility wishes that the kit's drawing follows. Off unless the application
// (or a test) says otherwise; read on every paint.
struct AccessibilityPrefs {
    bool reduceMotion = false;
    bool increasedContrast = false;
    bool reduceTransparency = false;

    static AccessibilityPrefs current();
    static void setCurrent(const AccessibilityPrefs& prefs);
};

}
