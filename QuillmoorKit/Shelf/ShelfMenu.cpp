/*
 * Builds a VM's context menu as one flat list, top to bottom, from the facts passed in, with no
 * other input. The VM's state first picks between a start group and a group for a live VM, then
 * install rows, management items and file items follow. The management items come from ManageMenu
 * and are translated by manageCommand. Most rows that don't apply now are added disabled rather
 * than left out, so their place in the menu holds still.
 */
#include "QuillmoorKit/Shelf/ShelfMenu.h"

namespace qm {

namespace {

    ShelfMenuCommand manageCommand(ManageMenu::Command command)
    {
        switch (command) {
        case ManageMenu::Command::runWithoutSaving:
            return ShelfMenuCommand::runWithoutSaving;
        case ManageMenu::Command::takeSnapshot:
            return ShelfMenuCommand::takeSnapshot;
        case ManageMenu::Command::clone:
            return ShelfMenuCommand::clone;
        case ManageMenu::Command::useAsTemplate:
            return ShelfMenuCommand::useAsTemplate;
        case ManageMenu::Command::exportVM:
            return ShelfMenuCommand::exportVM;
        case ManageMenu::Command::moveTo:
            break;
        }
        // Reached by moveTo, which leaves the switch by break, so that every path returns a value.
        return ShelfMenuCommand::moveTo;
    }

}

std::vector<ShelfMenuEntry> ShelfMenu::entries(const ShelfMenuFacts& f)
{
    using C = ShelfMenuCommand;
    // An errored VM counts as stopped: it can be started, renamed and deleted. Paused does not, so
    // a paused VM gets Resume followed by the shut-down group.
    bool stopped = f.state == VMState::stopped || f.state == VMState::error;
    auto allowed = [&](VMAction action) { return f.rules.allows(action); };
    std::vector<ShelfMenuEntry> menu;
    auto add = [&](C command, std::string title, bool enabled, bool checked = false) {
        menu.push_back({ command, std::move(title), enabled, checked });
    };
    auto separator = [&] { menu.push_back({}); };

    add(C::open, "Open", f.readable);
    separator();
    if (f.state == VMState::paused)
        add(C::resume, "Resume", allowed(VMAction::resume));
    if (stopped) {
        // The title varies but the command stays start. A readable template wins over a saved
        // state; an unreadable template with a saved state reads "Resume".
        std::string title = f.readable && f.isTemplate ? "New from Template\u2026"
            : f.hasSavedState                          ? "Resume"
                                                       : "Start";
        add(C::start, title, f.readable && f.installed && allowed(VMAction::start));
        if (f.readable && f.macOSGuest)
            add(C::startInRecovery, "Start in Recovery", f.canStartInRecovery && !f.busy);
    } else {
        add(C::shutDown, "Shut Down", allowed(VMAction::shutDown));
        add(C::pause, "Pause", allowed(VMAction::pause));
        add(C::suspend, "Suspend", allowed(VMAction::suspend) && f.hasDriver);
        add(C::forceStop, "Force Stop", allowed(VMAction::forceStop));
    }
    // An install error hides the paused download, so at most one of the two rows appears.
    bool tryAgain = f.readable && !f.installed && f.installError;
    if (tryAgain)
        add(C::tryInstallingAgain, "Try Installing Again", true);
    else if (f.downloadPaused)
        add(C::resumeDownload, "Resume Download", true);
    separator();
    bool fileOperations = !f.fileOperationUnavailable;
    for (const auto& entry : ManageMenu::entries(f.manage, false)) {
        if (entry.separatorBefore)
            separator();
        add(manageCommand(entry.command), entry.title, entry.enabled, entry.checked);
    }
    add(C::share, "Share\u2026", fileOperations);
    separator();
    add(C::rename, "Rename\u2026", stopped && f.readable && !f.busy);
    add(C::settings, "VM Settings\u2026", f.readable);
    add(C::showInFiles, "Show in Files", true);
    add(C::reclaimDiskSpace, "Reclaim Disk Space\u2026", f.readable && stopped && !f.busy);
    separator();
    add(C::deleteVM, "Delete\u2026", stopped && !f.busy);
    return menu;
}

}
