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

    // [scheme://][user@]host[:port][/path], nothing trimmed; never fails. The user is before the last
    // "@" (percent-decoded when it decodes); a bracketed host may carry ":port" and a path after it.
    static RemoteAddressInput parseDestination(std::string_view text);

    // Forwards compare by value, not by id.
    bool operator==(const RemoteAddressInput& other) const;
};

}
