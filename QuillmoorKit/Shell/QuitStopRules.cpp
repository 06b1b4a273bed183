/*
 * Turns what the caller knows about running VMs and unfinished operations into wait times and
 * finished Alert values: a message, an informative text and a button list. The functions keep no
 * state and neither show an alert nor stop anything, so the caller acts on the button that was
 * chosen. VM names go through quoted(), and operations are listed through describe(), so they read
 * alike in the alerts. Singular or plural wording hangs on a list size of exactly 1, so an empty
 * list takes the plural form unless it is handled separately.
 */
#include "QuillmoorKit/Shell/QuitStopRules.h"

#include "QuillmoorKit/Rules/ShutDownLapse.h"
#include "QuillmoorKit/Rules/VMFormat.h"

namespace qm::QuitStopRules {

// Stopping and saving are left out on purpose: waitTime treats those two as a stop already under
// way.
bool isSettling(VMState state)
{
    return state == VMState::starting || state == VMState::pausing || state == VMState::resuming
        || state == VMState::restoring;
}

Seconds waitTime(bool sent, VMState state, Seconds limit)
{
    // With a limit of 90, an unsent request gives 90 for a saving VM but 0 for a running one,
    // where nothing would bring the stop about.
    if (sent || state == VMState::stopping || state == VMState::saving)
        return limit;
    return Seconds { 0 };
}

bool suspendsOnQuit(const RunningVM& vm)
{
    // Both flags count: a disposable VM is shut down even when its state could be saved.
    return vm.suspendable && !vm.isDisposable;
}

namespace {
    std::string quoted(const std::string& name)
    {
        // The isolation characters sit inside the quotation marks, so a right-to-left name can't
        // reorder the text around it.
        return "\u201C" + VMFormat::isolated(name) + "\u201D";
    }
}

Alert runningAlert(const std::vector<RunningVM>& running)
{
    Alert alert;
    // The first element is read only when the size is 1, so an empty list is never indexed.
    alert.message = running.size() == 1 ? quoted(running[0].name) + " Is Running"
                                        : std::to_string(running.size()) + " VMs Are Running";
    bool any = false, all = true;
    for (auto& vm : running) {
        if (suspendsOnQuit(vm)) {
            any = true;
        } else if (all && (vm.state == VMState::running || vm.state == VMState::paused)) {
            // Only a running or paused VM that can't be suspended clears the flag. One in another
            // state, such as starting, leaves the "all" wording in place.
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
    // The braces fill Alert in its declared order: message, informative, buttons.
    return { names.size() == 1 ? ShutDownLapse::title(names[0])
                               : std::to_string(names.size()) + " VMs Didn't Shut Down",
        ShutDownLapse::forceStopWarning, { "Force Stop and Quit", "Don't Quit" } };
}

std::string describe(const BusyOperation& operation)
{
    return operation.name.empty() ? operation.title : quoted(operation.name) + ": " + operation.title;
}

Alert operationsAlert(const std::vector<BusyOperation>& operations)
{
    bool one = operations.size() == 1;
    size_t cancellable = 0;
    Alert alert;
    alert.message
        = one ? "An Operation Is Still Running" : std::to_string(operations.size()) + " Operations Are Still Running";
    for (auto& operation : operations) {
        alert.informative += describe(operation) + "\n";
        cancellable += operation.canCancel ? 1 : 0;
    }
    alert.informative += "\n";
    // Zero is tested first, so an empty list lands here and not in the "all can be canceled"
    // branch. The last branch needs a mix, hence at least two operations, and so has no singular
    // form.
    if (cancellable == 0)
        alert.informative += one ? "It can't be canceled: Quillmoor can quit once it's done."
                                 : "They can't be canceled: Quillmoor can quit once they're done.";
    else if (cancellable == operations.size())
        alert.informative += one
            ? "Quit once it's done, or cancel it and quit: what it hasn't finished isn't kept."
            : "Quit once they're done, or cancel them and quit: what they haven't finished isn't kept.";
    else
        alert.informative += "Quit once they're done, or cancel those that can be canceled and quit when the "
                             "others are done: what a canceled one hasn't finished isn't kept.";
    alert.buttons.push_back(quitWhenDone);
    if (cancellable)
        alert.buttons.push_back(cancelAndQuit);
    alert.buttons.push_back(dontQuit);
    return alert;
}

Alert quitNowAlert(const std::vector<BusyOperation>& operations, const std::vector<std::string>& vms)
{
    Alert alert { "Quit Without Waiting?", "", { quitNow, dontQuit } };
    for (auto& operation : operations)
        alert.informative += describe(operation) + "\n";
    for (auto& name : vms)
        alert.informative += quoted(name) + ": Running\n";
    // Holds at most two clauses, operations before VMs, which are joined into one sentence below.
    std::vector<std::string> lost;
    if (!operations.empty())
        lost.push_back(operations.size() == 1 ? "the operation stops and what it hasn't finished isn't kept"
                                              : "the operations stop and what they haven't finished isn't kept");
    if (!vms.empty())
        lost.push_back(std::string(vms.size() == 1 ? "the VM is" : "the VMs are")
            + " forced to stop unless shut down within " + std::to_string(int(sessionEndLimit.count()))
            + " seconds, and what isn't saved in " + (vms.size() == 1 ? "it" : "them") + " is lost");
    // With neither operations nor VMs there is no loss to name, and returning here keeps lost[0]
    // below from reading an empty vector.
    if (lost.empty()) {
        alert.informative = "Quillmoor quits once the alerts still open are answered.";
        return alert;
    }
    // One operation and one VM give "the operation stops…; the VM is forced to stop unless shut
    // down within 30 seconds…". The limit is cast to int above because to_string on a double would
    // print 30.000000.
    alert.informative += "\nIf you quit now, " + lost[0] + (lost.size() > 1 ? "; " + lost[1] : "") + ".";
    return alert;
}

Alert givenUpNotice(const std::vector<BusyOperation>& operations)
{
    bool one = operations.size() == 1;
    Alert alert;
    alert.message
        = one ? "An Operation Didn't Finish" : std::to_string(operations.size()) + " Operations Didn't Finish";
    for (auto& operation : operations)
        alert.informative += describe(operation) + "\n";
    alert.informative += one ? "\nQuillmoor quit before it was done, and what it hadn't finished wasn't kept."
                             : "\nQuillmoor quit before they were done, and what they hadn't finished wasn't kept.";
    alert.buttons.push_back("OK");
    return alert;
}

Alert stoppedNotice(const std::vector<StoppedVM>& vms)
{
    Alert alert;
    alert.buttons.push_back("OK");
    // A single VM has its problem as the headline, so its message, if there is one, follows as a
    // paragraph of its own.
    if (vms.size() == 1) {
        alert.message = vms[0].problem;
        alert.informative = quoted(vms[0].name)
            + " stopped with an error while Quillmoor was quitting, before it had "
              "shut down.";
        if (!vms[0].message.empty())
            alert.informative += "\n\n" + vms[0].message;
        return alert;
    }
    alert.message = std::to_string(vms.size()) + " VMs Stopped Unexpectedly";
    // Here the headline is only a count, so each line carries the VM's message, or its problem
    // when the message is empty.
    for (auto& vm : vms)
        alert.informative += quoted(vm.name) + ": " + (vm.message.empty() ? vm.problem : vm.message) + "\n";
    alert.informative += "\nThey stopped with an error while Quillmoor was quitting, before they had shut down.";
    return alert;
}

}
