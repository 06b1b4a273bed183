#include "QuillmoorKit/Shell/QuitStopRules.h"

#include "QuillmoorKit/Rules/ShutDownLapse.h"
#include "QuillmoorKit/Rules/VMFormat.h"

namespace qm::QuitStopRules {

bool isSettling(VMState state)
{
    return state == VMState::starting || state == VMState::pausing || state == VMState::resuming
        || state == VMState::restoring;
}

Seconds waitTime(bool sent, VMState state, Seconds limit)
{
    if (sent || state == VMState::stopping || state == VMState::saving)
        return limit;
    return Seconds { 0 };
}

bool suspendsOnQuit(const RunningVM& vm)
{
    return vm.suspendable && !vm.isDisposable;
}

namespace {
    std::string quoted(const std::string& name)
    {
        return "\u201C" + VMFormat::isolated(name) + "\u201D";
    }
}

Alert runningAlert(const std::vector<RunningVM>& running)
{
    Alert alert;
    alert.message = running.size() == 1 ? quoted(running[0].name) + " Is Running"
                                        : std::to_string(running.size()) + " VMs Are Running";
    bool any = false, all = true;
    for (auto& vm : running) {
        if (suspendsOnQuit(vm)) {
            any = true;
        } else if (all && (vm.state == VMState::running || vm.state == VMState::paused)) {
            all = false;
        }
    }
    if (any) {
        alert.informative = all ? "Suspend them to pick up where you left off, or shut them down."
                                : "Some can't be suspended and will be shut down instead.";
        alert.buttons.push_back("Suspend All");
    } else {
        alert.informative = running.size() == 1 ? "It will be shut down." : "They will be shut down.";
    }
    alert.buttons.push_back("Shut Down All");
    alert.buttons.push_back("Cancel");
    return alert;
}

Alert didntShutDownAlert(const std::vector<std::string>& names)
{
    return { names.size() == 1 ? ShutDownLapse::title(names[0])
                               : std::to_string(names.size()) + " VMs Didn't Shut Down",
        ShutDownLapse::forceStopWarning, { "Force Stop and Quit", "Don't Quit" } };
}

}
