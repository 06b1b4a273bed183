#pragma once

#include "QuillmoorKit/Configuration/GuestOS.h"
#include "QuillmoorKit/Rules/VMControlRules.h"
#include "QuillmoorKit/Runtime/VMItem.h"

#include <optional>
#include <string>
#include <vector>

namespace qm {

// The Machine menu of the main menu as data: its entries for the focused VM, their titles,
// shortcuts and when each is enabled. The application rebuilds the states on every change of
// the VM, the focus or the text being edited, so a shortcut never fires a stale action.
namespace MachineMenu {
    enum class Command {
        resume,
        start,
        startInRecovery,
        pause,
        suspend,
        discardSavedState,
        shutDown,
        restart,
        forceStop,
        sendCtrlAltDelete,
        // The Send Keys submenu; its content is the VM's combinations.
        sendKeys,
        openWindow,
        settings,
        showConsole,
        network,
        quickLook,
        rename,
        showInFiles,
        remove,
    };

    struct Facts {
        // None: every entry is disabled and "Start in Recovery" is left out.
        bool hasItem = false;
        VMControlRules rules;
        bool hasDriver = false;
        bool hasSavedState = false;
        bool hasConfig = false;
        bool isInstalled = false;
        std::optional<GuestOS> guest;
        bool isDisposable = false;
        bool canStartInRecovery = false;
        // The library window is in front and publishes its rename and preview actions.
        bool hasShelfActions = false;
        // A rename can be asked for over the window in front: the library's or the VM's own.
        bool canRename = false;
        bool isEditingText = false;
        // The VM runs and a combination can reach it (through the engine or its window's display).
        bool canSendKeys = false;
        bool networkDisconnected = false;
        // The engine keeps its network attached: its cable can't be pulled.
        bool runsInEngine = false;
    };
    // The facts of a VM; `busy` is whether it has an activity under way.
    Facts facts(const VMItem* item, bool busy, bool isDisposable, bool canStartInRecovery, bool hasShelfActions,
        bool isEditingText);

    struct Entry {
        Command command;
        std::string title;
        // In the toolkit's portable text ("Ctrl+R"); empty for none.
        std::string shortcut;
        bool enabled = false;
        bool separatorBefore = false;
        bool operator==(const Entry&) const = default;
    };
    std::vector<Entry> entries(const Facts& facts);

    // The run action an entry carries out, if it is one; those look the VM up again when chosen.
    std::optional<VMAction> action(Command command);
}

}
