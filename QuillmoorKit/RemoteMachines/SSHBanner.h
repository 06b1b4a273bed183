#pragma once

#include "QuillmoorKit/RemoteMachines/RemoteOS.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// The identification line an SSH server sends first: "SSH-" version "-" software [" " comments].
struct SSHBanner {
    // Never empty: "2.0", "1.99".
    std::string protocolVersion;
    // Never empty: "OpenSSH_9.6p1".
    std::string software;
    // Trimmed of spaces and tabs; none when blank.
    std::optional<std::string> comments;

    static constexpr std::array<std::string_view, 8> knownDistributions
        = { "Ubuntu", "Debian", "Raspbian", "FreeBSD", "NetBSD", "OpenBSD", "Fedora", "Alpine" };
    static constexpr std::array<std::string_view, 3> bsdNames = { "FreeBSD", "NetBSD", "OpenBSD" };

    // None when the line is not an identification line. Any bytes are accepted.
    static std::optional<SSHBanner> parse(std::string_view line);

    // "OpenSSH 9.6", "Dropbear 2022.83", "libssh 0.9.6".
    std::string softwareName() const;
    // A known distribution named by the first word of the comments, as the list writes it.
    std::optional<std::string> distribution() const;
    // None when the banner names nothing we recognise; the caller keeps what it had.
    std::optional<RemoteOS> guessedOS() const;
    // "OpenSSH 9.6 on Ubuntu".
    std::string summary() const;

    bool operator==(const SSHBanner&) const = default;
};

}
