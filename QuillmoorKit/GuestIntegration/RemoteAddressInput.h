#pragma once

#include "QuillmoorKit/GuestIntegration/SSHPortForward.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// What a typed or pasted address tells: the host and whatever else it holds. It lives beside the
// SSH target because the jump-host rule reads every hop with it.
struct RemoteAddressInput {
    // May be empty, or the whole input when it doesn't split into parts.
    std::string host;
    std::optional<std::string> user;
    // No range check.
    std::optional<int64_t> port;
    std::optional<std::string> identityFile;
    std::vector<SSHPortForward> forwards;
    std::optional<std::string> jumpHost;
    // Options of a command line that weren't kept.
    std::vector<std::string> ignored;
    // A port option's value as written when it isn't a decimal number (a hex "0x16", digits past 64
    // bits), so that it is shown as wrong instead of left out; none once a port is read.
    std::optional<std::string> invalidPort;

    // Whatever the user typed or pasted: an ssh command line ("ssh ...", "$ ssh ...",
    // "/usr/bin/ssh ..."), else one destination. Text that doesn't split stays whole as the host.
    static RemoteAddressInput parse(std::string_view text);
    // An ssh command line with a destination (any path to ssh, an optional "$ " prompt before it);
    // none for anything else. Words after the destination aren't read.
    static std::optional<RemoteAddressInput> parseCommand(std::string_view text);
    // [scheme://][user@]host[:port][/path], nothing trimmed; never fails. The user is before the last
    // "@" (percent-decoded when it decodes); a bracketed host may carry ":port" and a path after it.
    static RemoteAddressInput parseDestination(std::string_view text);

    // Words as a POSIX shell splits them: single and double quotes, backslash escapes; a quote
    // left open runs to the end.
    static std::vector<std::string> tokenize(std::string_view text);
    // The words after the program's name; none without a destination.
    static std::optional<RemoteAddressInput> parseOptions(const std::vector<std::string>& words);
    // One `-o` value; what isn't kept goes to `ignored`.
    void applyOption(std::string_view option);
    // A -p or Port value, while no port is set: the first that reads as a decimal number wins.
    void takePort(const std::string& value);

    // Forwards compare by value, not by id.
    bool operator==(const RemoteAddressInput& other) const;
};

}
