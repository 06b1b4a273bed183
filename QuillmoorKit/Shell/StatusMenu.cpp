#include "QuillmoorKit/Shell/StatusMenu.h"

#include "Platform/Text/Text.h"

#include <algorithm>

namespace qm::StatusMenu {

namespace {

    Item command(std::string title, Command command, std::optional<UUID> vm = std::nullopt)
    {
        Item item;
        item.title = std::move(title);
        item.command = command;
        item.vm = std::move(vm);
        return item;
    }

}

VMFacts facts(const VMItem& item, const std::optional<VMItem::InstallPhase>& phase)
{
    VMFacts facts;
    facts.id = item.id();
    facts.name = item.name();
    facts.hasConfig = item.hasConfig();
    facts.isInstalled = item.config() && item.config()->isInstalled();
    facts.hasSavedState = item.hasSavedState();
    facts.runsInBackground = item.config() && item.config()->runsInBackground();
    if (auto& runner = item.runner()) {
        facts.state = runner->state();
        facts.isShuttingDown = runner->isShuttingDown();
        facts.canSaveState = runner->driver() && runner->controlRules(false).canSaveState;
    }
    facts.status = item.installStatus(phase);
    return facts;
}

Item vmRow(const VMFacts& vm, const Context& context)
{
    Item row;
    row.title = vm.name;
    row.vm = vm.id;
    row.tone = vm.status.tone();
    auto label = vm.status.label();
    row.toolTip = label.value_or("");
    auto& items = row.submenu;
    if (!vm.isInstalled) {
        items.push_back(command("Show in Quillmoor", Command::revealInLibrary, vm.id));
        return row;
    }
    if (!isActive(vm.state)) {
        std::string title = vm.hasSavedState ? "Resume" : "Start";
        items.push_back(command(title, Command::startVM, vm.id));
        auto background = command(title + " in Background", Command::startVMInBackground, vm.id);
        background.alternate = true;
        items.push_back(background);
    } else if (isTransitioning(vm.state)) {
        items.push_back(command("Open Window", Command::openVMWindow, vm.id));
    } else {
        bool running = vm.state == VMState::running;
        items.push_back(command("Open Window", Command::openVMWindow, vm.id));
        items.push_back(Item::separatorItem());
        if (running)
            items.push_back(command("Pause", Command::pauseVM, vm.id));
        else
            items.push_back(command("Resume", Command::resumeVM, vm.id));
        auto suspend = command("Suspend", Command::suspendVM, vm.id);
        suspend.enabled = vm.canSaveState;
        items.push_back(suspend);
        if (running) {
            auto shutDown = command("Shut Down", Command::shutDownVM, vm.id);
            shutDown.enabled = !vm.isShuttingDown;
            items.push_back(shutDown);
        }
    }
    if (context.hasIPAddressProvider && vm.state == VMState::running) {
        items.push_back(Item::separatorItem());
        items.push_back(command("Copy IP Address", Command::copyIP, vm.id));
    }
    items.push_back(Item::separatorItem());
    auto keep = command("Keep Running When Closed", Command::toggleBackground, vm.id);
    keep.checked = vm.runsInBackground;
    items.push_back(keep);
    return row;
}

std::vector<Item> build(const std::vector<VMFacts>& vms, const Context& context)
{
    std::vector<Item> menu;
    if (context.updateTitle) {
        menu.push_back(command(*context.updateTitle, Command::openUpdate));
        menu.push_back(Item::separatorItem());
    }
    std::vector<const VMFacts*> listed;
    for (auto& vm : vms)
        if (vm.hasConfig)
            listed.push_back(&vm);
    std::stable_sort(listed.begin(), listed.end(), [](const VMFacts* a, const VMFacts* b) {
        bool activeA = isActive(a->state), activeB = isActive(b->state);
        if (activeA != activeB)
            return activeA;
        return Text::localizedStandardCompare(a->name, b->name) < 0;
    });
    for (auto* vm : listed)
        menu.push_back(vmRow(*vm, context));
    if (listed.empty()) {
        auto none = command("No VMs", Command::none);
        none.enabled = false;
        menu.push_back(none);
    }
    if (context.keepingAwake) {
        menu.push_back(Item::separatorItem());
        auto note = command("Keeping your computer awake", Command::none);
        note.enabled = false;
        menu.push_back(note);
    }
    menu.push_back(Item::separatorItem());
    menu.push_back(command("New VM\u2026", Command::newVM));
    menu.push_back(command("Open Quillmoor", Command::openLibrary));
    if (context.switcherShortcut) {
        auto switcher = command("VM Switcher", Command::showSwitcher);
        switcher.shortcut = *context.switcherShortcut;
        menu.push_back(switcher);
    }
    menu.push_back(Item::separatorItem());
    menu.push_back(command("About Quillmoor", Command::openAbout));
    auto settings = command("Settings\u2026", Command::openSettings);
    settings.shortcut = "Ctrl+,";
    menu.push_back(settings);
    menu.push_back(command("Help", Command::help));
    menu.push_back(Item::separatorItem());
    auto quit = command("Quit Quillmoor", Command::quit);
    quit.shortcut = "Ctrl+Q";
    menu.push_back(quit);
    return menu;
}

}
