/*
 * Maps an engine run state to the runner's VM state, and a change between two states to a stop, a
 * failure or no event. Both functions keep nothing between calls, so the caller has to supply the
 * old state.
 */
#include "QuillmoorKit/EngineDriver/QEMUDriverLogic.h"

namespace qm::QEMUDriverLogic {

VMState vmState(const EngineRunState& state)
{
    using Case = EngineRunState::Case;
    switch (state.kind()) {
    case Case::stopped:
        return VMState::stopped;
    case Case::starting:
        return VMState::starting;
    case Case::running:
        return VMState::running;
    case Case::paused:
        return VMState::paused;
    case Case::saving:
        return VMState::saving;
    case Case::restoring:
        return VMState::restoring;
    case Case::stopping:
        return VMState::stopping;
    case Case::error:
        return VMState::error;
    }
    return VMState::error;
}

Event event(const EngineRunState& old, const EngineRunState& next)
{
    using Case = EngineRunState::Case;
    // Saving, restoring and stopping count as up too. So stopping to stopped is a stop, while
    // error to stopped is none and a failure isn't followed by a second report.
    bool wasUp = old.kind() != Case::stopped && old.kind() != Case::starting && old.kind() != Case::error;
    if (!wasUp)
        return Event::none();
    if (next.kind() == Case::stopped)
        return Event::stopped();
    if (next.kind() == Case::error)
        return Event::failed(next.message());
    return Event::none();
}

}
