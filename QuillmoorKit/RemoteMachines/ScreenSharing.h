#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

struct RemoteMachine;

// vnc:// links for a direct Screen Sharing connection, and the ssh options of a tunnel that
// carries one and opens the viewer on this computer once it is up.
namespace ScreenSharing {

    // The program that opens the viewer at the tunnel's local end.
    inline constexpr std::string_view opener = "/usr/bin/xdg-open";

    // vnc://[user@]host:port, an IPv6 host in brackets with its zone's "%" escaped; a user that
    // isn't a plain login name is left out. None for an unusable host or port.
    std::optional<std::string> url(std::string_view host, int64_t port, const std::optional<std::string>& user);
    // None when the machine offers no Screen Sharing or its host isn't usable.
    std::optional<std::string> machineURL(const RemoteMachine& machine);
    // Nine ssh words that forward `localPort` to the machine's own `remotePort`; none when either
    // port is outside 1 to 65535. Unquoted.
    std::optional<std::vector<std::string>> tunnelOptions(int64_t localPort, int64_t remotePort);

}

}
