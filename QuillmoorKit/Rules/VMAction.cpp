/*
 * Maps each action to its stored text, its visible title and its symbol. The texts of toString are
 * also what fromString reads back, so changing one changes what is accepted.
 */
#include "QuillmoorKit/Rules/VMAction.h"

namespace qm {

std::string_view toString(VMAction action)
{
    switch (action) {
    case VMAction::start:
        return "start";
    case VMAction::shutDown:
        return "shutDown";
    case VMAction::forceStop:
        return "forceStop";
    case VMAction::pause:
        return "pause";
    case VMAction::resume:
        return "resume";
    case VMAction::suspend:
        return "suspend";
    case VMAction::restart:
        return "restart";
    }
    // Reached only by a value outside the enumerators, as the switch covers all seven.
    return "start";
}

// Compares with toString's text for each action, so case and spaces count: "shutDown" is found,
// while "Shut Down", the title, gives none.
template <> std::optional<VMAction> fromString<VMAction>(std::string_view text)
{
    for (auto action : allVMActions) {
        if (toString(action) == text)
            return action;
    }
    return std::nullopt;
}

std::string_view title(VMAction action)
{
    switch (action) {
    case VMAction::start:
        return "Start";
    case VMAction::shutDown:
        return "Shut Down";
    case VMAction::forceStop:
        return "Force Stop";
    case VMAction::pause:
        return "Pause";
    case VMAction::resume:
        return "Resume";
    case VMAction::suspend:
        return "Suspend";
    case VMAction::restart:
        return "Restart";
    }
    return "";
}

std::string_view symbolName(VMAction action)
{
    switch (action) {
    // Starting and resuming share one symbol, so the symbol alone doesn't identify the action.
    case VMAction::start:
    case VMAction::resume:
        return "play.fill";
    case VMAction::shutDown:
        return "power";
    case VMAction::forceStop:
        return "stop.fill";
    case VMAction::pause:
        return "pause.fill";
    case VMAction::suspend:
        return "moon.zzz";
    case VMAction::restart:
        return "arrow.clockwise";
    }
    return "";
}

}
