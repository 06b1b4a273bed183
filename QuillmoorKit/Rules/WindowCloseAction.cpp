/*
 * Converts window-close choices to their preference text and back, and to the titles people read;
 * fromString searches by toString, so the two directions can't drift apart.
 */
#include "QuillmoorKit/Rules/WindowCloseAction.h"

namespace qm {

std::string_view toString(WindowCloseAction action)
{
    switch (action) {
    case WindowCloseAction::ask:
        return "ask";
    case WindowCloseAction::suspend:
        return "suspend";
    case WindowCloseAction::shutDown:
        return "shutDown";
    case WindowCloseAction::keepRunning:
        return "keepRunning";
    }
    return "ask";
}

template <> std::optional<WindowCloseAction> fromString<WindowCloseAction>(std::string_view text)
{
    // The match is exact and case-sensitive: "shutDown" parses, while "shutdown" gives nullopt and
    // leaves the default to the caller.
    for (auto action : allWindowCloseActions) {
        if (toString(action) == text)
            return action;
    }
    return std::nullopt;
}

std::string_view title(WindowCloseAction action)
{
    switch (action) {
    case WindowCloseAction::ask:
        return "Ask";
    case WindowCloseAction::suspend:
        return "Suspend";
    case WindowCloseAction::shutDown:
        return "Shut Down";
    case WindowCloseAction::keepRunning:
        return "Keep Running in Background";
    }
    return "";
}

}
