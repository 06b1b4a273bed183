/*
 * Works out what the connect grid shows: `of` gathers the facts about a live VM, and `make` turns
 * them into rows from its arguments alone.
 */
#include "QuillmoorKit/GuestIntegration/ConnectRows.h"

#include "QuillmoorKit/GuestIntegration/GuestNetworkMonitor.h"
#include "QuillmoorKit/GuestIntegration/LinuxAgentServices.h"
#include "QuillmoorKit/Runtime/VMRunner.h"

namespace qm {

ConnectRows ConnectRows::make(bool agentAnswered, const std::optional<std::string>& address,
    const std::optional<VirtualMachine::Endpoint>& forwarded)
{
    ConnectRows rows;
    if (address) {
        rows.address = Address::shown;
        rows.addressText = address;
    } else if (agentAnswered) {
        rows.address = Address::waiting;
    }
    if (forwarded) {
        rows.forwardedSSH = forwarded->host + ":" + std::to_string(forwarded->port);
        rows.sshHost = forwarded->host;
        rows.sshPort = forwarded->port;
    } else {
        // May still be empty; the port keeps its default of 22.
        rows.sshHost = address;
    }
    // Waiting counts too, so the ssh rows are there before a host is known.
    rows.sshRows = rows.sshHost.has_value() || rows.address == Address::waiting;
    return rows;
}

ConnectRows ConnectRows::of(const VMItem& item)
{
    auto state = item.runner()->state();
    if (!item.config() || state == VMState::stopped || state == VMState::error)
        return {};
    auto rows = make(LinuxAgentServices::shared().status(item).has_value(), GuestNetworkMonitor::shared().address(item),
        GuestNetworkMonitor::forwardedSSH(item));
    if (const auto& running = item.runner()->runningConfig())
        rows.hostKeyAlias = running->hostKeyAlias();
    return rows;
}

}
