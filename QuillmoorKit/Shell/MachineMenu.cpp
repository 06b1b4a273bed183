#include "QuillmoorKit/Shell/MachineMenu.h"

#include "QuillmoorKit/Configuration/VMRunEngine.h"

namespace qm::MachineMenu {

Facts facts(
    const VMItem* item, bool busy, bool isDisposable, bool canStartInRecovery, bool hasShelfActions, bool isEditingText)
{
    Facts facts;
    facts.isEditingText = isEditingText;
    facts.hasShelfActions = hasShelfActions;
    if (!item)
        return facts;
    facts.hasItem = true;
    if (auto& runner = item->runner()) {
        facts.rules = runner->controlRules(busy);
        facts.hasDriver = runner->driver() != nullptr;
    }
    facts.rules.isBusy = busy;
    facts.hasSavedState = item->hasSavedState();
    facts.hasConfig = item->hasConfig();
    if (auto& config = item->config()) {
        facts.isInstalled = config->isInstalled();
        facts.guest = config->guest();
        facts.networkDisconnected = config->networkDisconnected();
        facts.runsInEngine = VMRunEngines::forConfig(*config) == VMRunEngine::qemu;
    }
    facts.isDisposable = isDisposable;
    facts.canStartInRecovery = canStartInRecovery;
    return facts;
}

std::vector<Entry> entries(const Facts& f)
{
    auto allowed = [&](VMAction action) { return f.hasItem && f.rules.allows(action); };
    auto state = f.rules.state;
    bool stoppedOrFailed = state == VMState::stopped || state == VMState::error;
    bool busy = f.rules.isBusy;
    std::vector<Entry> list;
    auto add = [&](Command command, std::string title, std::string shortcut, bool enabled, bool separator = false) {
        list.push_back({ command, std::move(title), std::move(shortcut), f.hasItem && enabled, separator });
    };

    if (state == VMState::paused)
        add(Command::resume, "Resume", "Ctrl+R", allowed(VMAction::resume));
    else
        add(Command::start, f.hasSavedState ? "Resume" : "Start", "Ctrl+R",
            allowed(VMAction::start) && f.hasConfig && f.isInstalled);
    if (f.hasItem && f.guest == GuestOS::macOS)
        add(Command::startInRecovery, "Start in Recovery", "", f.canStartInRecovery && !busy);
    add(Command::pause, "Pause", "Ctrl+P", allowed(VMAction::pause));
    add(Command::suspend, "Suspend", "", allowed(VMAction::suspend) && f.hasDriver && !f.isDisposable);
    add(Command::discardSavedState, "Discard Saved State\u2026", "", f.hasSavedState && !busy && stoppedOrFailed);

    add(Command::shutDown, "Shut Down", "Ctrl+.", allowed(VMAction::shutDown), true);
    add(Command::restart, "Restart", "", allowed(VMAction::restart));
    add(Command::forceStop, "Force Stop", "Ctrl+Alt+.", allowed(VMAction::forceStop));
    if (f.hasItem && f.guest == GuestOS::windows)
        add(Command::sendCtrlAltDelete, "Send Ctrl+Alt+Delete", "", f.canSendKeys);
    add(Command::sendKeys, "Send Keys", "", f.canSendKeys);

    bool console = f.guest == GuestOS::linux || f.guest == GuestOS::other;
    add(Command::openWindow, "Open Window", "Ctrl+O", f.hasConfig, true);
    add(Command::settings, "VM Settings\u2026", "Ctrl+Alt+,", f.hasConfig);
    add(Command::showConsole, "Show Console", "", f.hasConfig && console);
    add(Command::network, f.networkDisconnected ? "Connect Network" : "Disconnect Network", "",
        f.hasConfig && !f.runsInEngine);
    add(Command::quickLook, "Quick Preview", "Ctrl+Y", f.hasShelfActions);
    // F2 renames, as in the desktop's file managers.
    add(Command::rename, "Rename\u2026", "F2", stoppedOrFailed && f.canRename && f.hasConfig && !busy);
    add(Command::showInFiles, "Show in Files", "Ctrl+Shift+R", true);

    add(Command::remove, "Delete\u2026", "Ctrl+Backspace", stoppedOrFailed && !busy && !f.isEditingText, true);
    return list;
}

std::optional<VMAction> action(Command command)
{
    switch (command) {
    case Command::resume:
        return VMAction::resume;
    case Command::start:
        return VMAction::start;
    case Command::pause:
        return VMAction::pause;
    case Command::suspend:
        return VMAction::suspend;
    case Command::shutDown:
        return VMAction::shutDown;
    case Command::restart:
        return VMAction::restart;
    case Command::forceStop:
        return VMAction::forceStop;
    default:
        return std::nullopt;
    }
}

}
