#pragma once

#include "QuillmoorKit/Rules/VMState.h"

#include <chrono>
#include <string>
#include <vector>

namespace qm {

// How quitting stops the VMs that still run: the timing rules, and the texts of the two alerts.
namespace QuitStopRules {
    using Seconds = std::chrono::duration<double>;

    // How long one VM's stop first waits for it to leave a transitional state.
    inline constexpr Seconds settleTimeout { 30 };
    // How long a guest gets to shut down after the request.
    inline constexpr Seconds shutdownLimit { 90 };
    // How long a suspend may take before the VM counts as not stopped, so Force Stop is offered.
    inline constexpr Seconds suspendTimeout { 120 };
    inline constexpr Seconds pollInterval { 0.25 };
    // When the session ends (a logout, SIGTERM) nobody is there to answer: the VMs get this long in
    // all to shut down before they are force-stopped, well inside the 90 s a session manager waits
    // before it kills what is left.
    inline constexpr Seconds sessionEndLimit { 30 };

    bool isSettling(VMState state);
    // How long to wait for a VM to stop after asking it to: the limit when the request went out or
    // the VM is already stopping or saving, else nothing.
    Seconds waitTime(bool sent, VMState state, Seconds limit);

    struct RunningVM {
        std::string name;
        VMState state;
        // The runner has a driver and its rules allow saving state now.
        bool suspendable;
        // A run without saving changes: a saved state would be thrown away with it.
        bool isDisposable;
    };

    // Whether quitting suspends this VM rather than shutting it down.
    bool suspendsOnQuit(const RunningVM& vm);

    struct Alert {
        std::string message;
        std::string informative;
        std::vector<std::string> buttons;
        bool operator==(const Alert&) const = default;
    };
    // The question asked when VMs still run: "Suspend All" only when at least one can be suspended.
    Alert runningAlert(const std::vector<RunningVM>& running);
    // The second question, for the VMs that are still running after their stop.
    Alert didntShutDownAlert(const std::vector<std::string>& names);

    // A copy, export, import, move or other long operation still at work when quitting is asked.
    struct BusyOperation {
        // The VM's display name; empty for the library-wide import, whose title names its archive.
        std::string name;
        // Its progress title ("Cloning…").
        std::string title;
        bool canCancel = false;
    };
    inline constexpr const char* quitWhenDone = "Quit When Done";
    inline constexpr const char* cancelAndQuit = "Cancel and Quit";
    inline constexpr const char* dontQuit = "Don't Quit";
    // The question asked first when operations still run, naming each of them and what canceling
    // gives up: "Cancel and Quit" only when at least one can be canceled.
    Alert operationsAlert(const std::vector<BusyOperation>& operations);
    // One line of that question, also what the log says of an operation the quit gives up.
    std::string describe(const BusyOperation& operation);
    inline constexpr const char* quitNow = "Quit Now";
    // Asked by a second quit while the first waits, naming what quitting now gives up: the
    // operations, stopped and not kept, and the VMs, stopped within the session's bound.
    Alert quitNowAlert(const std::vector<BusyOperation>& operations, const std::vector<std::string>& vms);
    // Said at the next launch of the operations that the application's end cut short.
    Alert givenUpNotice(const std::vector<BusyOperation>& operations);
    // A VM the quit asked to stop that ended with an error instead, as its window said it.
    struct StoppedVM {
        std::string name;
        std::string problem;
        std::string message;
        bool operator==(const StoppedVM&) const = default;
    };
    // Said at the next launch of those VMs: their windows went with the application.
    Alert stoppedNotice(const std::vector<StoppedVM>& vms);
}

}
