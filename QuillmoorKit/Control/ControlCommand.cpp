#include "QuillmoorKit/Control/ControlCommand.h"

namespace qm {

namespace {
    struct Row {
        std::string_view word;
        double timeout;
    };
    constexpr Row rows[] = {
        { "list", 30 },
        { "start", 180 },
        { "stop", 180 },
        { "suspend", 180 },
        { "pause", 180 },
        { "resume", 180 },
        { "open", 30 },
        { "clone", 600 },
        { "snapshot-create", 180 },
        { "snapshot-list", 30 },
        { "snapshot-restore", 180 },
        { "snapshot-delete", 180 },
        { "ip", 30 },
        { "set", 600 },
        { "export", 14400 },
        { "import", 14400 },
        { "delete", 600 },
    };
    static_assert(std::size(rows) == ControlCommandInfo::allCases.size());
}

std::string_view toString(ControlCommand command)
{
    return rows[size_t(command)].word;
}

template <> std::optional<ControlCommand> fromString<ControlCommand>(std::string_view text)
{
    for (ControlCommand command : ControlCommandInfo::allCases) {
        if (toString(command) == text)
            return command;
    }
    return std::nullopt;
}

double timeout(ControlCommand command)
{
    return rows[size_t(command)].timeout;
}

bool needsVM(ControlCommand command)
{
    return command != ControlCommand::list && command != ControlCommand::importVM;
}

}
