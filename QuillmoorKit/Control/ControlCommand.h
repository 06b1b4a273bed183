#pragma once

#include "QuillmoorKit/Configuration/DecodingError.h"

#include <array>
#include <optional>
#include <string_view>

namespace qm {

// What a control request asks of the application. The case order indexes the time-out table.
enum class ControlCommand {
    list,
    start,
    stop,
    suspend,
    pause,
    resume,
    open,
    clone,
    snapshotCreate,
    snapshotList,
    snapshotRestore,
    snapshotDelete,
    ip,
    set,
    exportVM,
    importVM,
    deleteVM,
};

namespace ControlCommandInfo {
    inline constexpr std::array<ControlCommand, 17> allCases { ControlCommand::list, ControlCommand::start,
        ControlCommand::stop, ControlCommand::suspend, ControlCommand::pause, ControlCommand::resume,
        ControlCommand::open, ControlCommand::clone, ControlCommand::snapshotCreate, ControlCommand::snapshotList,
        ControlCommand::snapshotRestore, ControlCommand::snapshotDelete, ControlCommand::ip, ControlCommand::set,
        ControlCommand::exportVM, ControlCommand::importVM, ControlCommand::deleteVM };
}

// The wire word ("snapshot-create", "import", "delete", ...).
std::string_view toString(ControlCommand command);
// Exact, case-sensitive match of a wire word.
template <> std::optional<ControlCommand> fromString<ControlCommand>(std::string_view text);

// Seconds the command-line client waits for the reply.
double timeout(ControlCommand command);
// Every command but `list` and `importVM` names a VM.
bool needsVM(ControlCommand command);

}
