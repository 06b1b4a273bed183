/*
 * Keeps one process-wide set of preferences, copied whole under a lock so no reader sees a
 * half-written one.
 */
#include "TarnwellUI/Theme/AccessibilityPrefs.h"

#include <mutex>

namespace tarnwell {

namespace {
    std::mutex prefsLock;
    AccessibilityPrefs prefs;
}

AccessibilityPrefs AccessibilityPrefs::current()
{
    std::lock_guard lock(prefsLock);
    return prefs;
}

void AccessibilityPrefs::setCurrent(const AccessibilityPrefs& value)
{
    std::lock_guard lock(prefsLock);
    prefs = value;
}

}
