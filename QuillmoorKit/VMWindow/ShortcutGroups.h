#pragma once

#include "QuillmoorKit/Configuration/KeyboardShortcutCatalog.h"
#include "QuillmoorKit/VMWindow/KeyboardCapture.h"

#include <optional>

namespace qm {

namespace KeyboardShortcutCatalog {
    // "Always on the Mac": giving the keyboard back, and the switcher's chord when it has one.
    Group alwaysOnTheMac(ReleaseShortcut release, const std::optional<HotKeySpec>& switcher);
}

}
