/*
 * Gives each run state its stored text and its wording for messages, and decides which actions a
 * state allows and where they lead. Reading a text goes back through `toString`, so both
 * directions share one table. `permits` and `transitionState` are separate switches over the same
 * states and have to be changed together, since neither consults the other.
 */
#include "QuillmoorKit/Rules/VMState.h"

#include "QuillmoorKit/Rules/VMAction.h"

namespace qm {

std::string_view toString(VMState state)
{
    switch (state) {
    case VMState::stopped:
        return "stopped";
    case VMState::starting:
        return "starting";
    case VMState::running:
        return "running";
    case VMState::pausing:
        return "pausing";
    case VMState::paused:
        return "paused";
    case VMState::resuming:
        return "resuming";
    case VMState::stopping:
        return "stopping";
    case VMState::saving:
        return "saving";
    case VMState::restoring:
        return "restoring";
    case VMState::error:
        return "error";
    }
    return "stopped";
}

template <> std::optional<VMState> fromString<VMState>(std::string_view text)
{
    // The match is exact and case-sensitive. A state left out of `allVMStates` could be written
    // but not read back.
    for (auto state : allVMStates) {
        if (toString(state) == text)
            return state;
    }
    return std::nullopt;
}

std::string_view phrase(VMState state)
{
    switch (state) {
    case VMState::saving:
        return "suspending";
    case VMState::error:
        return "stopped with an error";
    // Most states reuse their stored text; the two worded differently cannot be read back from
    // their phrase.
    default:
        return toString(state);
    }
}

bool isActive(VMState state)
{
    return state != VMState::stopped && state != VMState::error;
}

bool isTransitioning(VMState state)
{
    switch (state) {
    case VMState::starting:
    case VMState::pausing:
    case VMState::resuming:
    case VMState::stopping:
    case VMState::saving:
    case VMState::restoring:
        return true;
    // The settled states land here: stopped, running, paused and error.
    default:
        return false;
    }
}

bool permits(VMState state, VMAction action)
{
    switch (state) {
    case VMState::stopped:
    case VMState::error:
        return action == VMAction::start;
    case VMState::starting:
    case VMState::resuming:
    case VMState::stopping:
        return action == VMAction::forceStop;
    case VMState::running:
        return action == VMAction::shutDown || action == VMAction::forceStop || action == VMAction::pause
            || action == VMAction::suspend || action == VMAction::restart;
    case VMState::paused:
        return action == VMAction::forceStop || action == VMAction::resume || action == VMAction::suspend;
    // Even `forceStop` is refused until these states have passed.
    case VMState::pausing:
    case VMState::saving:
    case VMState::restoring:
        return false;
    }
    return false;
}

// An empty result does not mean the action is refused: `shutDown` and `restart` are permitted
// while running but have no transitional state here.
std::optional<VMState> transitionState(VMState state, VMAction action)
{
    switch (state) {
    case VMState::stopped:
    case VMState::error:
        if (action == VMAction::start)
            return VMState::starting;
        break;
    case VMState::starting:
    case VMState::resuming:
    case VMState::stopping:
        // Forcing a stop while already stopping is allowed and yields `stopping` again.
        if (action == VMAction::forceStop)
            return VMState::stopping;
        break;
    case VMState::running:
        if (action == VMAction::forceStop)
            return VMState::stopping;
        if (action == VMAction::pause)
            return VMState::pausing;
        if (action == VMAction::suspend)
            return VMState::saving;
        break;
    case VMState::paused:
        if (action == VMAction::forceStop)
            return VMState::stopping;
        if (action == VMAction::resume)
            return VMState::resuming;
        if (action == VMAction::suspend)
            return VMState::saving;
        break;
    default:
        break;
    }
    return std::nullopt;
}

}
