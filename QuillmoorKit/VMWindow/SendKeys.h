#pragma once

#include "QuillmoorKit/Configuration/KeyCombo.h"

#include <exception>
#include <string>
#include <vector>

namespace qm {

// The content of a Send Keys menu for a guest: the built-in combinations, the virtual-console
// switches apart, and the VM's own keys.
struct SendKeysMenuModel {
    std::vector<KeyCombo> builtIn;
    // Control+Option with a function key.
    std::vector<KeyCombo> consoles;
    std::vector<KeyCombo> custom;

    static SendKeysMenuModel make(GuestOS guest, const std::vector<KeyCombo>& customCombos);
    static bool isConsoleCombo(const KeyCombo& combo);
    static std::string itemTitle(const KeyCombo& combo, GuestOS guest);
    static constexpr const char* sendKeysTitle = "Send Keys";
    static constexpr const char* consoleTitle = "Switch Virtual Console";
    static constexpr const char* editTitle = "Edit Custom Keys…";
    static constexpr const char* failureTitle = "Couldn't Send the Keys";
    // What goes under `failureTitle`: the error's own words, or nothing.
    static std::string failureMessage(std::exception_ptr error);
    // Typed strokes are this far apart.
    static constexpr int strokePauseMilliseconds = 15;
};

}
