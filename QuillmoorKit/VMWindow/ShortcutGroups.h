#pragma once

#include "QuillmoorKit/Configuration/KeyboardShortcutCatalog.h"
#include "QuillmoorKit/VMWindow/KeyboardCapture.h"

#include <optional>
#include <string_view>

namespace qm {

namespace KeyboardShortcutCatalog {
    // "Always on This Computer": giving the keyboard back, and the switcher's chord when it has one.
    Group alwaysOnTheMac(ReleaseShortcut release, const std::optional<HotKeySpec>& switcher);

    // How the catalogue's Mac glyphs land on this desktop's keys. The menus, the console and the
    // switcher take Command as Ctrl and Control as Super; where a VM has the keyboard (releasing
    // it) Control stays Ctrl for the guest and Command is Super.
    enum class KeyMapping { menus, guest };
    KeyMapping mappingOf(const Group& group, const Shortcut& shortcut);
    // The keys as the desktop writes them, "⇧⌘I" → "Ctrl+Shift+I", "Space or ⌘Y" → "Space or
    // Ctrl+Y"; words pass unchanged.
    std::string desktopKeys(std::string_view keys, KeyMapping mapping);
}

}
