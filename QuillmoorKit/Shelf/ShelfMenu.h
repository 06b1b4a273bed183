#pragma once

#include "QuillmoorKit/Rules/VMControlRules.h"
#include "QuillmoorKit/Rules/VMState.h"
#include "QuillmoorKit/Shell/ManageMenu.h"

#include <optional>
#include <string>
#include <vector>

namespace qm {

// What a VM's shelf context menu offers; the view routes each command to the model or a hook.
enum class ShelfMenuCommand {
    separator,
    open,
    resume,
    start,
    startInRecovery,
    shutDown,
    pause,
    suspend,
    forceStop,
    tryInstallingAgain,
    resumeDownload,
    runWithoutSaving,
    takeSnapshot,
    clone,
    useAsTemplate,
    exportVM,
    moveTo,
    share,
    rename,
    settings,
    showInFiles,
    reclaimDiskSpace,
    deleteVM,
};

struct ShelfMenuEntry {
    ShelfMenuCommand command = ShelfMenuCommand::separator;
    std::string title;
    bool enabled = false;
    // Only the template toggle.
    bool checked = false;
    bool operator==(const ShelfMenuEntry&) const = default;
};

// The facts the menu decides from.
struct ShelfMenuFacts {
    VMState state = VMState::stopped;
    bool busy = false;
    VMControlRules rules;
    bool readable = true;
    bool installed = true;
    bool isTemplate = false;
    bool hasSavedState = false;
    bool macOSGuest = false;
    bool canStartInRecovery = false;
    bool hasDriver = false;
    bool installError = false;
    bool downloadPaused = false;
    // Why clones, exports, moves and shares can't run now; none when they can.
    std::optional<std::string> fileOperationUnavailable;
    // Why no snapshot can be taken now; none when one can.
    std::optional<std::string> snapshotUnavailable;
    // The management items follow the main menu's rules.
    ManageMenu::Facts manage;
};

namespace ShelfMenu {
    // Entries top to bottom; disabled entries stay listed.
    std::vector<ShelfMenuEntry> entries(const ShelfMenuFacts& facts);
}

}
