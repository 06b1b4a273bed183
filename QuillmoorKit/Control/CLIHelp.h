#pragma once

#include "QuillmoorKit/Control/CLIInvocation.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// The command-line tool's help texts.
namespace CLIHelp {

    struct Topic {
        std::string_view word;
        std::string_view usage;
        std::string_view summary;
    };

    extern const std::array<Topic, 16> topics;

    // Every status the tool ends with, as its help lists them.
    struct ExitStatus {
        CLIExitCode code;
        std::string_view meaning;
    };
    extern const std::array<ExitStatus, 5> exitStatuses;

    // Usage lines longer than this don't widen the summaries' column.
    inline constexpr size_t usageColumnCap = 48;

    // The overview: every usage line with its summary, the summaries in one column as far right as
    // the longest usage line under the cap needs; then the notes and the exit statuses.
    std::string text();
    // "Usage: " and the topic's usage line; none for no topic or an unknown one ("snapshots" counts as "snapshot").
    std::optional<std::string> usage(const std::optional<std::string>& topic);

}

}
