#pragma once

#include "QuillmoorKit/Configuration/HotKeySpec.h"

#include <optional>
#include <string>
#include <vector>

namespace qm {

// The application's own shortcuts, in groups: what a global hot key must not take, and what the
// Keyboard Shortcuts window lists.
namespace KeyboardShortcutCatalog {

    struct Shortcut {
        std::string title;
        // The keys as shown.
        std::string keys;
        // None for a row that only informs, or whose keys are shown elsewhere.
        std::optional<HotKeySpec> spec;
        bool operator==(const Shortcut&) const = default;
    };

    struct Group {
        std::string title;
        std::vector<Shortcut> shortcuts;
        bool operator==(const Group&) const = default;
    };

    // "Virtual Machines", "Windows", "Console".
    const std::vector<Group>& groups();
    // The first shortcut of the groups whose chord is exactly this one.
    std::optional<std::string> menuTitle(const HotKeySpec& spec);

}

}
