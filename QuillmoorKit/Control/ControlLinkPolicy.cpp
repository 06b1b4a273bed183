#include "QuillmoorKit/Control/ControlLinkPolicy.h"

#include "QuillmoorKit/Rules/VMFormat.h"

namespace qm::ControlLinkPolicy {

ControlLinkAction action(const ControlRequest& request, const std::string& vmName, bool isTemplate)
{
    using Refused = ControlLinkAction::Refused;
    if (request.disposable)
        return { Refused { "Links can't start a VM without saving changes. Use Quillmoor or the quillmoor tool." } };
    switch (request.command) {
    case ControlCommand::list:
    case ControlCommand::open:
    case ControlCommand::snapshotList:
    case ControlCommand::ip:
        return { ControlLinkAction::ReadOnly {} };
    case ControlCommand::clone:
        return { Refused { "Links can't clone VMs. Use Quillmoor or the quillmoor tool." } };
    case ControlCommand::set:
    case ControlCommand::exportVM:
    case ControlCommand::importVM:
        return { Refused { "Links can't change, export or import VMs. Use Quillmoor or the quillmoor tool." } };
    case ControlCommand::deleteVM:
        return { Refused { "Links can't delete VMs. Delete it in Quillmoor or with “quillmoor delete”." } };
    default:
        break;
    }
    if (isTemplate)
        return { Refused { "“" + VMFormat::isolated(vmName)
            + "” is a template, and links can't use templates. Start it from Quillmoor." } };
    return { ControlLinkAction::StateChanging {} };
}

ControlLinkConfirmation confirmation(const ControlRequest& request, const std::string& vmName)
{
    std::string name = "“" + VMFormat::isolated(vmName) + "”";
    std::string snapshot = request.argument ? "“" + VMFormat::isolated(*request.argument) + "”" : "the snapshot";
    auto make = [](std::string title, std::string confirm, bool destructive = false) {
        return ControlLinkConfirmation { std::move(title), "Requested by a link.", std::move(confirm), destructive };
    };
    switch (request.command) {
    case ControlCommand::start:
        return make(request.headless ? "Start " + name + " in the Background?" : "Start " + name + "?", "Start");
    case ControlCommand::stop:
        return request.force ? make("Force Stop " + name + "?", "Force Stop", true)
                             : make("Stop " + name + "?", "Stop");
    case ControlCommand::suspend:
        return make("Suspend " + name + "?", "Suspend");
    case ControlCommand::pause:
        return make("Pause " + name + "?", "Pause");
    case ControlCommand::resume:
        return make("Resume " + name + "?", "Resume");
    case ControlCommand::open:
        return make("Open " + name + "?", "Open");
    case ControlCommand::clone:
        return make("Clone " + name + "?", "Clone");
    case ControlCommand::snapshotCreate:
        return make("Take a Snapshot of " + name + "?", "Take Snapshot");
    case ControlCommand::snapshotRestore:
        return make("Restore " + name + " to " + snapshot + "?", "Restore");
    case ControlCommand::snapshotDelete:
        return make("Delete " + snapshot + " of " + name + "?", "Delete", true);
    case ControlCommand::set:
        return make("Change the Settings of " + name + "?", "Change");
    case ControlCommand::exportVM:
        return make("Export " + name + "?", "Export");
    case ControlCommand::importVM:
        return make("Import a VM?", "Import");
    case ControlCommand::deleteVM:
        if (request.removal == VMRemovalMode::trash)
            return make("Move " + name + " to the Trash?", "Move to Trash", true);
        return make("Delete " + name + " Permanently?", "Delete", true);
    case ControlCommand::list:
    case ControlCommand::snapshotList:
    case ControlCommand::ip:
        break;
    }
    return make("Continue?", "Continue");
}

bool skipsConfirmation(bool isActive, std::optional<Clock::time_point> activeSince, Clock::time_point now)
{
    return isActive && activeSince && now - *activeSince >= activeGrace;
}

bool needsConfirmation(const ControlLinkAction& action, bool inUse)
{
    return std::holds_alternative<ControlLinkAction::StateChanging>(action.value) && !inUse;
}

}
