#pragma once

#include "QuillmoorKit/RemoteMachines/RemoteOS.h"
#include "QuillmoorKit/RemoteMachines/SSHBanner.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

struct ConnectionProbeResult;
struct RemoteMachine;

// What a connection test tells the user: lines of advice, at most one tip, and what the SSH
// greeting revealed.
struct ConnectionReport {
    enum class Tone { success, warning, failure };
    struct Line {
        Tone tone = Tone::success;
        std::string text;
        bool operator==(const Line&) const = default;
    };

    std::vector<Line> lines;
    std::optional<std::string> tip;
    // Guessed from the SSH greeting.
    std::optional<RemoteOS> detectedOS;
    std::optional<SSHBanner> banner;

    // The worst tone of the lines; success without lines.
    Tone overallTone() const;

    bool operator==(const ConnectionReport&) const = default;
};

namespace ConnectionReporter {

    ConnectionReport report(const RemoteMachine& machine, const ConnectionProbeResult& result);

    // "address:port", an IPv6 address in brackets.
    std::string endpoint(std::string_view address, int64_t port);
    // Whole milliseconds, rounded, never below 1: "13 ms".
    std::string latencyText(double seconds);
    // Only the characters U+0020 to U+007E.
    std::string printableASCII(std::string_view text);
    ConnectionReport jumpHostReport(std::string_view shownName);

}

}
