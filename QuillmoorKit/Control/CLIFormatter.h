#pragma once

#include "QuillmoorKit/Control/ControlCommand.h"
#include "QuillmoorKit/Control/ControlResponse.h"
#include "QuillmoorKit/Control/RemoteSummary.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachine.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qm {

// One element of the JSON list, encoded as its VM or remote object without a wrapper.
using CLIListEntry = std::variant<VMSummary, RemoteSummary>;

// Renders control responses for the command-line tool, as text tables or as pretty JSON.
namespace CLIFormatter {

    // Left-aligned columns two spaces apart, padded by characters (not bytes); no trailing spaces.
    // Control characters in cells are shown as U+FFFD (TerminalText::visible).
    std::string table(const std::vector<std::vector<std::string>>& rows);

    std::vector<std::string> vmRow(const VMSummary& summary);
    // None for an empty list.
    std::optional<std::string> vmTable(const std::vector<VMSummary>& summaries);
    std::optional<std::string> snapshotTable(const std::vector<SnapshotSummary>& snapshots);

    // A remote machine's row: name, "Remote · <provider>" (plain "Remote" for other), "remote", dashes.
    std::vector<std::string> remoteRow(const RemoteMachine& machine);
    // The VMs in the given order, then the remote machines by name as a file browser sorts them;
    // none when both lists are empty.
    std::optional<std::string> listText(const std::vector<VMSummary>& vms, const std::vector<RemoteMachine>& remotes);
    // One array: the VMs, then the remote machines, both in the given order.
    std::string listJSON(const std::vector<VMSummary>& vms, const std::vector<RemoteMachine>& remotes);

    // The text to print for a response, or none when there is nothing to show.
    std::optional<std::string> text(const ControlResponse& response, ControlCommand command);
    std::string json(const ControlResponse& response, ControlCommand command);

    // "yyyy-MM-dd HH:mm" in the local time zone.
    std::string snapshotDate(Date date);

}

}
