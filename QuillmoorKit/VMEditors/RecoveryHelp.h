#pragma once

#include "Platform/Core/UUID.h"
#include "QuillmoorKit/Rules/VMState.h"

#include <array>
#include <set>

namespace qm {

// How to turn off System Integrity Protection in a macOS guest started in Recovery.
namespace RecoveryHelp {

    inline constexpr const char* title = "Turn Off System Integrity Protection";
    inline constexpr std::array<const char*, 4> steps {
        "Choose Options, then Continue, and sign in with an administrator account.",
        "Choose Utilities \u25B8 Terminal.",
        "Enter this command, press Return, then confirm:",
        "Choose Apple menu \u25B8 Restart.",
    };
    // The step after which the command line and its "Type in VM" button stand.
    inline constexpr size_t commandStep = 2;
    inline constexpr const char* command = "csrutil disable";
    inline constexpr const char* closingNote = "To turn it back on, use csrutil enable the same way.";
    inline constexpr const char* typeButton = "Type in VM";
    inline constexpr const char* typeToolTip = "Types the command into the VM\u2019s Terminal";
    inline constexpr const char* badgeTitle = "Recovery";
    inline constexpr const char* badgeToolTip = "Started in Recovery";
    inline constexpr const char* badgeHint = "Shows how to turn off System Integrity Protection";

    // A VM started in Recovery shows the badge until it is shut down or fails.
    inline bool showsBadge(const std::set<UUID>& recoveryBoots, const UUID& vm, VMState state)
    {
        return recoveryBoots.contains(vm) && state != VMState::stopped && state != VMState::error;
    }

}

}
