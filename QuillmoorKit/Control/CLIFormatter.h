#pragma once

#include "QuillmoorKit/Control/ControlCommand.h"
#include "QuillmoorKit/Control/ControlResponse.h"

#include <optional>
#include <string>
#include <vector>

namespace qm {

// Renders control responses for the command-line tool, as text tables or as pretty JSON.
namespace CLIFormatter {

    // Left-aligned columns two spaces apart, padded by characters (not bytes); no trailing spaces.
    std::string table(const std::vector<std::vector<std::string>>& rows);

    std::vector<std::string> vmRow(const VMSummary& summary);
    // None for an empty list.
    std::optional<std::string> vmTable(const std::vector<VMSummary>& summaries);
    std::optional<std::string> snapshotTable(const std::vector<SnapshotSummary>& snapshots);

    // The text to print for a response, or none when there is nothing to show.
    std::optional<std::string> text(const ControlResponse& response, ControlCommand command);
    std::string json(const ControlResponse& response, ControlCommand command);

    // "yyyy-MM-dd HH:mm" in the local time zone.
    std::string snapshotDate(Date date);

}

}
