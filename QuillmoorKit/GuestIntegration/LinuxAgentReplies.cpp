#include "QuillmoorKit/GuestIntegration/LinuxAgentReplies.h"

#include "Platform/Text/ControlCharacters.h"
#include "QuillmoorKit/Configuration/OSVersion.h"

#include <algorithm>
#include <cmath>

namespace qm {

std::optional<LinuxAgentInfo> LinuxAgentInfo::fromHello(const LinuxAgentResponse& reply)
{
    if (!reply.ok || !reply.agent)
        return std::nullopt;
    LinuxAgentInfo info;
    // The guest's words are shown in the inspector: no control character of theirs reaches it.
    info.agentVersion = Text::withoutControlCharacters(*reply.agent);
    info.protocolVersion = reply.protocolVersion.value_or(LinuxAgentLink::protocolVersion);
    if (reply.hostname)
        info.hostname = Text::withoutControlCharacters(*reply.hostname);
    if (reply.os && !reply.os->empty())
        info.os = Text::withoutControlCharacters(*reply.os);
    info.kernel = reply.kernel;
    return info;
}

std::string LinuxAgentInfo::summary() const
{
    std::string text = "Quillmoor Agent " + agentVersion;
    if (os)
        text += " \u00B7 " + *os;
    return text;
}

bool LinuxAgentInfo::isOlder(const std::optional<std::string>& version) const
{
    if (!version)
        return false;
    auto other = OSVersion::parse(*version);
    auto mine = OSVersion::parse(agentVersion);
    if (!other || !mine)
        return false;
    return OSVersion::lessThan(*mine, *other);
}

std::vector<std::string> LinuxAgentAddresses::usableIPv4(const std::vector<LinuxAgentAddress>& addresses)
{
    std::vector<std::string> result;
    for (const auto& address : addresses)
        if (address.isIPv4() && !address.address.starts_with("127.") && !address.address.starts_with("169.254."))
            result.push_back(address.address);
    return result;
}

std::optional<std::string> LinuxAgentAddresses::preferredAddress(
    const std::vector<LinuxAgentInterface>& interfaces, const std::optional<std::vector<uint8_t>>& mac)
{
    std::vector<const LinuxAgentInterface*> ordered;
    for (bool up : { true, false })
        for (const auto& interface : interfaces)
            if (interface.up == up)
                ordered.push_back(&interface);
    if (mac) {
        for (auto* interface : ordered) {
            if (interface->macBytes() != mac)
                continue;
            // The VM's own card settles it, even when it has nothing usable.
            auto usable = usableIPv4(interface->addresses);
            if (!usable.empty())
                return usable.front();
            break;
        }
    }
    for (auto* interface : ordered) {
        bool ignored = std::any_of(ignoredInterfacePrefixes.begin(), ignoredInterfacePrefixes.end(),
            [&](std::string_view prefix) { return interface->name.starts_with(prefix); });
        if (ignored)
            continue;
        auto usable = usableIPv4(interface->addresses);
        if (!usable.empty())
            return usable.front();
    }
    return std::nullopt;
}

LinuxAgentRequest LinuxAgentClock::setTimeRequest(int64_t id, Date now)
{
    double seconds = std::chrono::duration<double>(now.time_since_epoch()).count();
    LinuxAgentRequest request;
    request.id = id;
    request.op = LinuxAgentOperation::setTime;
    request.epochMs = int64_t(std::llround(seconds * 1000));
    return request;
}

bool LinuxAgentClock::needsClockSet(VMState previous, VMState next)
{
    return next == VMState::running
        && std::find(frozenStates.begin(), frozenStates.end(), previous) != frozenStates.end();
}

}
