#pragma once

#include "Platform/Virtualization/VirtualMachine.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

class VMItem;

// What the inspector's connect grid shows of a live VM. The guest's address where it is known;
// "Waiting for an address…" only while the guest's agent has answered and may still report one; no
// address row where nothing will, as for a guest without the agent (an "Other" system, a Linux
// installed without the tools, or one whose agent never runs), whose address only the guest
// knows. The loopback port forwarded to the guest's ssh whenever there is one, and the SSH user
// row and menu wherever ssh has somewhere to go, now or once the address comes.
//
//     auto rows = ConnectRows::of(*item);   // nothing for a VM at rest
//     if (rows.address == ConnectRows::Address::waiting) ...
struct ConnectRows {
    enum class Address { absent, waiting, shown };
    static constexpr std::string_view addressLabel = "IP Address";
    static constexpr std::string_view waitingText = "Waiting for an address\u2026";
    static constexpr std::string_view forwardedLabel = "Forwarded SSH";
    static constexpr std::string_view userLabel = "SSH User";
    static constexpr std::string_view sshUnavailableText = "Needs the VM's IP address and a user name";

    Address address = Address::absent;
    // The guest's own address while shown.
    std::optional<std::string> addressText;
    // "host:port" of this computer's port that leads to the guest's ssh (user-mode networking).
    std::optional<std::string> forwardedSSH;
    // Where ssh goes: the forwarded port, else the guest's address; none while neither is known.
    std::optional<std::string> sshHost;
    int64_t sshPort = 22;
    // The name the run's guest's host keys are kept under (see VMConfig::hostKeyAlias).
    std::optional<std::string> hostKeyAlias;
    // The SSH user row and the SSH menu.
    bool sshRows = false;

    // Whether the grid has a row at all.
    bool showsGrid() const { return address != Address::absent || forwardedSSH || sshRows; }
    bool operator==(const ConnectRows&) const = default;

    // `agentAnswered`: the guest's agent is connected and has greeted, so it reports the address
    // once the guest has one. Nothing else will: the host's leases and ARP table never see a guest
    // on user-mode networking, which every card here uses.
    static ConnectRows make(bool agentAnswered, const std::optional<std::string>& address,
        const std::optional<VirtualMachine::Endpoint>& forwarded);
    // From the shared network monitor and agent registry; nothing for a VM that isn't live or
    // can't be read.
    static ConnectRows of(const VMItem& item);
};

}
