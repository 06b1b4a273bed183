#pragma once

#include <array>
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

    // The overview: every usage line with its summary, aligned in one column.
    std::string text();
    // "Usage: " and the topic's usage line; none for no topic or an unknown one ("snapshots" counts as "snapshot").
    std::optional<std::string> usage(const std::optional<std::string>& topic);

}

}
