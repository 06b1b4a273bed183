#pragma once

#include "Platform/Core/Date.h"
#include "QuillmoorKit/GuestIntegration/LinuxAgentProtocol.h"
#include "QuillmoorKit/Rules/VMState.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace qm {

// What a hello reply says about the agent and its guest.
struct LinuxAgentInfo {
    std::string agentVersion;
    int64_t protocolVersion = LinuxAgentLink::protocolVersion;
    std::optional<std::string> hostname;
    std::optional<std::string> os;
    std::optional<std::string> kernel;

    // None unless the reply is ok and names the agent.
    static std::optional<LinuxAgentInfo> fromHello(const LinuxAgentResponse& reply);
    // "Quillmoor Agent 1.0.0 · Debian GNU/Linux 12".
    std::string summary() const;
    // Whether the agent is older than `version`; false when either doesn't read.
    bool isOlder(const std::optional<std::string>& version) const;

    bool operator==(const LinuxAgentInfo&) const = default;
};

namespace LinuxAgentAddresses {
    // Interfaces of containers, bridges, tunnels and overlays inside the guest.
    inline constexpr std::array<std::string_view, 17> ignoredInterfacePrefixes = { "docker", "br-", "veth", "virbr",
        "lxc", "lxdbr", "cni", "flannel", "cali", "podman", "tun", "tap", "wg", "tailscale", "zt", "kube", "vxlan" };

    // IPv4 addresses other than loopback and link-local, in reply order.
    std::vector<std::string> usableIPv4(const std::vector<LinuxAgentAddress>& addresses);
    // The guest's address: the VM's own card when its MAC is given and found, else the first
    // interface (up ones first) that isn't ignored and has a usable address.
    std::optional<std::string> preferredAddress(
        const std::vector<LinuxAgentInterface>& interfaces, const std::optional<std::vector<uint8_t>>& mac);
}

namespace LinuxAgentClock {
    // States after which running again leaves the guest's clock behind.
    inline constexpr std::array<VMState, 3> frozenStates = { VMState::paused, VMState::resuming, VMState::restoring };

    LinuxAgentRequest setTimeRequest(int64_t id, Date now);
    bool needsClockSet(VMState previous, VMState next);
}

}
