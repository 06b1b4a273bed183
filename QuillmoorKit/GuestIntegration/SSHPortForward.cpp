#include "QuillmoorKit/GuestIntegration/SSHPortForward.h"

#include "Platform/Text/Text.h"
#include "QuillmoorKit/Configuration/DecodingError.h"
#include "QuillmoorKit/GuestIntegration/SSHTarget.h"

namespace qm {

namespace {
    std::string bracketed(const std::string& host)
    {
        return host.find(':') == std::string::npos ? host : "[" + host + "]";
    }
}

bool SSHPortForward::isValid() const
{
    return SSHTarget::isValidPort(localPort) && SSHTarget::isValidPort(remotePort) && SSHTarget::isValidHost(remoteHost)
        && (!bindAddress || *bindAddress == "*" || SSHTarget::isValidHost(*bindAddress));
}

std::string SSHPortForward::sshSpec() const
{
    std::string spec;
    if (bindAddress)
        spec = bracketed(*bindAddress) + ":";
    return spec + std::to_string(localPort) + ":" + bracketed(remoteHost) + ":" + std::to_string(remotePort);
}

bool SSHPortForward::matches(const SSHPortForward& other) const
{
    return localPort == other.localPort && remotePort == other.remotePort && bindAddress == other.bindAddress
        && Text::lowercased(remoteHost) == Text::lowercased(other.remoteHost);
}

SSHPortForward SSHPortForward::fromJson(const Json& object)
{
    SSHPortForward forward;
    const Json* id = JsonRead::member(object, "id");
    forward.id = id && !id->is_null() ? JsonRead::uuid(*id, "id") : UUID::random();
    forward.localPort = JsonRead::integer(JsonRead::required(object, "localPort"), "localPort");
    forward.remoteHost = JsonRead::optionalString(object, "remoteHost").value_or("localhost");
    forward.remotePort = JsonRead::integer(JsonRead::required(object, "remotePort"), "remotePort");
    forward.bindAddress = JsonRead::optionalString(object, "bindAddress");
    return forward;
}

}
