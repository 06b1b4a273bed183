#include "QuillmoorKit/RemoteMachines/ScreenSharing.h"

#include "QuillmoorKit/RemoteMachines/RemoteMachine.h"

namespace qm::ScreenSharing {

std::optional<std::string> url(std::string_view host, int64_t port, const std::optional<std::string>& user)
{
    if (!SSHTarget::isValidHost(host) || !SSHTarget::isValidPort(port))
        return std::nullopt;
    std::string hostPart;
    if (host.find(':') != std::string_view::npos) {
        hostPart = "[";
        for (char c : host)
            hostPart += c == '%' ? std::string("%25") : std::string(1, c);
        hostPart += "]";
    } else {
        hostPart = host;
    }
    std::string userPart = user && SSHTarget::isValidUser(*user) ? *user + "@" : "";
    return "vnc://" + userPart + hostPart + ":" + std::to_string(port);
}

std::optional<std::string> machineURL(const RemoteMachine& machine)
{
    auto port = machine.screenSharingPort();
    if (!port)
        return std::nullopt;
    return url(machine.host, *port, machine.user);
}

std::optional<std::vector<std::string>> tunnelOptions(int64_t localPort, int64_t remotePort)
{
    if (!SSHTarget::isValidPort(localPort) || !SSHTarget::isValidPort(remotePort))
        return std::nullopt;
    std::string local = std::to_string(localPort);
    return std::vector<std::string> {
        "-N",
        "-L",
        local + ":localhost:" + std::to_string(remotePort),
        "-o",
        "ExitOnForwardFailure=yes",
        "-o",
        "PermitLocalCommand=yes",
        "-o",
        "LocalCommand=" + std::string(opener) + " vnc://localhost:" + local,
    };
}

}
