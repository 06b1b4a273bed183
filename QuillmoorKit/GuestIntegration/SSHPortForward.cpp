#include "QuillmoorKit/GuestIntegration/SSHPortForward.h"

#include "Platform/Text/Text.h"
#include "QuillmoorKit/Configuration/DecodingError.h"
#include "QuillmoorKit/GuestIntegration/SSHTarget.h"

#include <charconv>

namespace qm {

namespace {
    std::string bracketed(const std::string& host)
    {
        return host.find(':') == std::string::npos ? host : "[" + host + "]";
    }

    std::optional<int64_t> forwardPort(std::string_view text)
    {
        if (text.starts_with("+"))
            text.remove_prefix(1);
        int64_t value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || text.front() == '-' || error != std::errc() || end != text.data() + text.size())
            return std::nullopt;
        return value;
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

std::string SSHPortForward::displayText() const
{
    return "localhost:" + std::to_string(localPort) + " \u2192 " + remoteHost + ":" + std::to_string(remotePort);
}

std::optional<SSHPortForward> SSHPortForward::parse(std::string_view text)
{
    text = Text::trimmedWhere(text, Text::isBlank);
    std::vector<std::string> parts(1);
    bool inBrackets = false;
    for (char c : text) {
        if (c == '[')
            inBrackets = true;
        else if (c == ']')
            inBrackets = false;
        else if (c == ':' && !inBrackets)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    SSHPortForward forward;
    if (parts.size() == 4) {
        if (!parts[0].empty())
            forward.bindAddress = parts[0];
        parts.erase(parts.begin());
    } else if (parts.size() != 3) {
        return std::nullopt;
    }
    auto local = forwardPort(parts[0]), remote = forwardPort(parts[2]);
    if (!local || !remote || parts[1].empty())
        return std::nullopt;
    forward.localPort = *local;
    forward.remoteHost = parts[1];
    forward.remotePort = *remote;
    if (!forward.isValid())
        return std::nullopt;
    return forward;
}

std::optional<SSHPortForward> SSHPortForward::parseLocalForward(const std::vector<std::string>& values)
{
    if (values.size() < 2)
        return std::nullopt;
    return parse(values[0] + ":" + values[1]);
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

Json SSHPortForward::toJson() const
{
    Json object { { "id", id.text() }, { "localPort", localPort }, { "remoteHost", remoteHost },
        { "remotePort", remotePort } };
    if (bindAddress)
        object["bindAddress"] = *bindAddress;
    return object;
}

}
