#pragma once

#include "Platform/Core/Json.h"
#include "Platform/Core/UUID.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// One local forward of the kind `ssh -L` opens: a port here that leads to a host and port as the
// SSH server sees them.
struct SSHPortForward {
    UUID id = UUID::random();
    int64_t localPort = 0;
    // An IPv6 address is kept without brackets.
    std::string remoteHost = "localhost";
    int64_t remotePort = 0;
    // "*" stands for every address.
    std::optional<std::string> bindAddress;

    // Both ports 1-65535, a valid remote host, and a bind address that is absent, "*" or a valid host.
    bool isValid() const;
    // The word after "-L": [bind:]local:host:remote, addresses holding ":" in brackets.
    std::string sshSpec() const;
    // "localhost:8080 → db.internal:5432": no bind address, no brackets.
    std::string displayText() const;
    // The same forward apart from the id (remote hosts compared ignoring case).
    bool matches(const SSHPortForward& other) const;

    // The text after `ssh -L`: [bind:]local:host:remote, any field in brackets. A new forward, or
    // none when the text doesn't read as one or the forward isn't valid.
    static std::optional<SSHPortForward> parse(std::string_view text);
    // The values of a LocalForward line of ~/.ssh/config ("8080" "localhost:80"); further values ignored.
    static std::optional<SSHPortForward> parseLocalForward(const std::vector<std::string>& values);

    // Ports are required; a missing id is a fresh one and a missing remote host "localhost". No range
    // checks. Fails with DecodingError.
    static SSHPortForward fromJson(const Json& object);
    // The bind address only when set.
    Json toJson() const;

    bool operator==(const SSHPortForward&) const = default;
};

}
