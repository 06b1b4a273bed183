/*
 * Decides from the run state and three flags what may be done to a VM, and words the refusal when
 * something may not. The queries on VMControlRules change nothing, so their answers hold only for
 * the values copied in. The functions at the end sort what a driver reports into reactions and
 * error contexts.
 */
#include "QuillmoorKit/Rules/VMControlRules.h"

namespace qm {

namespace {

    // Shared by notAllowed and problem, which keeps the error's text equal to its problem's
    // message.
    VMProblem problemFor(VMAction action, VMState state)
    {
        return VMProblem("Can't " + std::string(title(action)) + " Right Now",
            "The VM is " + std::string(phrase(state)) + ". Try again in a moment.");
    }

}

bool VMControlRules::allows(VMAction action) const
{
    bool allowed = false;
    switch (state) {
    case VMState::running:
        switch (action) {
        case VMAction::shutDown:
        case VMAction::restart:
            // A second request is refused while one is pending; Force Stop and Pause stay
            // available.
            allowed = !isShuttingDown;
            break;
        case VMAction::forceStop:
        case VMAction::pause:
            allowed = true;
            break;
        case VMAction::suspend:
            allowed = canSaveState;
            break;
        default:
            break;
        }
        break;
    case VMState::paused:
        allowed = action == VMAction::forceStop || action == VMAction::resume
            || (action == VMAction::suspend && canSaveState);
        break;
    default:
        // States other than running and paused need no flags here, so the general table decides.
        allowed = permits(state, action);
        break;
    }
    // While another operation runs, only stopping at once stays possible.
    return allowed && (!isBusy || action == VMAction::forceStop);
}

std::optional<std::string> VMControlRules::snapshotBlocker() const
{
    // Tested first, so a busy VM that is also shutting down reads "Busy".
    if (isBusy || isTransitioning(state))
        return "Busy";
    if (isShuttingDown)
        return "Shutting down";
    // A live VM needs a state that can be saved; a stopped or failed one has no running state to
    // save.
    if (canSaveState || state == VMState::stopped || state == VMState::error)
        return std::nullopt;
    return "Shut down to take a snapshot";
}

std::optional<std::string> VMControlRules::busyReason() const
{
    if (isBusy || isTransitioning(state))
        return "Busy";
    if (isShuttingDown)
        return "Shutting down";
    return std::nullopt;
}

bool VMControlRules::isSettledLive() const
{
    return (state == VMState::running || state == VMState::paused) && !isShuttingDown && !isBusy;
}

bool VMControlRules::isPausedNotShuttingDown() const
{
    return state == VMState::paused && !isShuttingDown;
}

bool VMControlRules::capturesRunningState(bool requested) const
{
    return requested && (state == VMState::running || state == VMState::paused) && canSaveState;
}

VMControlError::VMControlError(VMAction action, VMState state, std::string text)
    : Error(std::move(text))
    , m_action(action)
    , m_state(state)
{
}

VMControlError VMControlError::notAllowed(VMAction action, VMState state)
{
    return VMControlError(action, state, problemFor(action, state).message());
}

VMProblem VMControlError::problem() const
{
    // Rebuilt from the stored action and state, so the problem itself isn't kept.
    return problemFor(m_action, m_state);
}

DriverStateReaction DriverStateReactions::forReport(VMState runnerState, VMState reportedState)
{
    // The two endings are tested before the saving state, so a driver that stops or fails during a
    // suspend isn't ignored.
    if (reportedState == VMState::stopped)
        return DriverStateReaction::stopped;
    if (reportedState == VMState::error)
        return DriverStateReaction::awaitStopError;
    // During a suspend the driver's own pause and intermediate states are not shown.
    return runnerState == VMState::saving ? DriverStateReaction::ignore : DriverStateReaction::adopt;
}

VMErrorExplainer::Context driverErrorContext(VMState runnerState, bool hasStarted)
{
    // Restoring wins even when hasStarted is true.
    if (runnerState == VMState::restoring)
        return VMErrorExplainer::Context::restore;
    return hasStarted ? VMErrorExplainer::Context::run : VMErrorExplainer::Context::start;
}

}
