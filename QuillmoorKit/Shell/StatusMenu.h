#pragma once

#include "Platform/Core/UUID.h"
#include "QuillmoorKit/Rules/VMStatus.h"
#include "QuillmoorKit/Runtime/VMItem.h"

#include <optional>
#include <string>
#include <vector>

namespace qm {

// The status item's menu as data: what it lists, in which order, and which items are enabled.
// The application turns it into the tray menu each time the menu opens.
namespace StatusMenu {
    enum class Command {
        none,
        startVM,
        startVMInBackground,
        openVMWindow,
        pauseVM,
        resumeVM,
        suspendVM,
        shutDownVM,
        copyIP,
        toggleBackground,
        revealInLibrary,
        newVM,
        openLibrary,
        showSwitcher,
        openUpdate,
        openAbout,
        openSettings,
        help,
        quit,
    };

    struct Item {
        std::string title;
        Command command = Command::none;
        bool enabled = true;
        bool checked = false;
        bool separator = false;
        // Replaces the item before it while Alt is held.
        bool alternate = false;
        // "Ctrl+," style, in the toolkit's portable text.
        std::string shortcut;
        std::optional<UUID> vm;
        // VM rows: the status dot and its label.
        std::optional<VMStatus::Tone> tone;
        std::string toolTip;
        std::vector<Item> submenu;

        static Item separatorItem()
        {
            Item item;
            item.separator = true;
            return item;
        }
        bool operator==(const Item&) const = default;
    };

    // What a row needs to know of one VM.
    struct VMFacts {
        UUID id;
        std::string name;
        VMState state = VMState::stopped;
        bool hasConfig = true;
        bool isInstalled = true;
        bool hasSavedState = false;
        // The runner has a driver and may save the state now.
        bool canSaveState = false;
        bool isShuttingDown = false;
        bool runsInBackground = false;
        VMStatus status = VMStatus::stopped();
    };
    VMFacts facts(const VMItem& item, const std::optional<VMItem::InstallPhase>& phase);

    struct Context {
        // The updater's item title, when it offers one.
        std::optional<std::string> updateTitle;
        bool keepingAwake = false;
        bool hasIPAddressProvider = false;
        // None leaves "VM Switcher" out; an empty text shows it without a shortcut.
        std::optional<std::string> switcherShortcut;
    };

    // The library's VMs with a configuration, active ones first, then by name.
    std::vector<Item> build(const std::vector<VMFacts>& vms, const Context& context);
    Item vmRow(const VMFacts& vm, const Context& context);
}

}
