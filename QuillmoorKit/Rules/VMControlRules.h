#pragma once

#include "Platform/Core/Error.h"
#include "QuillmoorKit/Rules/VMAction.h"
#include "QuillmoorKit/Rules/VMErrorExplainer.h"
#include "QuillmoorKit/Rules/VMProblem.h"
#include "QuillmoorKit/Rules/VMState.h"

#include <optional>
#include <string>

namespace qm {

// The run state plus the runner's flags, from which every control that acts on a VM decides whether it is enabled.
struct VMControlRules {
    VMState state = VMState::stopped;
    // A shut-down request to the guest is pending.
    bool isShuttingDown = false;
    // Another operation is under way on this VM.
    bool isBusy = false;
    // The running state can be saved now (the driver sees no obstacle and no installer session forbids it).
    bool canSaveState = false;

    bool allows(VMAction action) const;
    // Why a snapshot can't be taken now, or none.
    std::optional<std::string> snapshotBlocker() const;
    std::optional<std::string> busyReason() const;
    bool isSettledLive() const;
    bool isPausedNotShuttingDown() const;
    bool capturesRunningState(bool requested) const;

    bool operator==(const VMControlRules&) const = default;
};

// A control refused because of the VM's run state; its text is the message of its problem.
class VMControlError : public Error {
public:
    enum class Kind { notAllowed };

    static VMControlError notAllowed(VMAction action, VMState state);

    Kind kind() const { return Kind::notAllowed; }
    VMAction action() const { return m_action; }
    VMState state() const { return m_state; }
    VMProblem problem() const;

    bool operator==(const VMControlError& other) const
    {
        return m_action == other.m_action && m_state == other.m_state;
    }

private:
    VMControlError(VMAction action, VMState state, std::string text);

    VMAction m_action;
    VMState m_state;
};

// What the runner does with a run state that an engine driver reports.
enum class DriverStateReaction { ignore, adopt, stopped, awaitStopError };

namespace DriverStateReactions {
    DriverStateReaction forReport(VMState runnerState, VMState reportedState);
}

// The context in which an engine error at the end of a run is explained.
VMErrorExplainer::Context driverErrorContext(VMState runnerState, bool hasStarted);

// True only when both saved-state records are present and equal: the state the runner tried is still the one on disk.
template <typename SavedStateInfo>
bool savedStateUnchanged(const std::optional<SavedStateInfo>& before, const std::optional<SavedStateInfo>& after)
{
    return before && after && *before == *after;
}

}
