// What guests and the host's network tools hand us: agent reply lines (through the line buffer),
// DHCP leases text (both forms) and ARP output. The first byte picks the reader.
#include "QuillmoorKit/GuestIntegration/GuestAddress.h"
#include "QuillmoorKit/GuestIntegration/LinuxAgentProtocol.h"
#include "QuillmoorKit/GuestIntegration/LinuxAgentReplies.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0: {
        qm::LinuxAgentLineBuffer buffer;
        for (const auto& line : buffer.append(text)) {
            try {
                auto reply = qm::LinuxAgentResponse::decode(line);
                (void)qm::LinuxAgentInfo::fromHello(reply);
                if (reply.interfaces)
                    (void)qm::LinuxAgentAddresses::preferredAddress(*reply.interfaces, std::nullopt);
            } catch (const qm::LinuxAgentDecodeError&) {
            }
        }
        break;
    }
    case 1: {
        auto leases = qm::DHCPLeases::parseAnyForm(text);
        for (const auto& lease : leases)
            if (lease.hardwareAddress)
                (void)qm::DHCPLeases::address(*lease.hardwareAddress, leases, std::nullopt);
        break;
    }
    default:
        for (const auto& entry : qm::ARPTable::parse(text))
            (void)qm::ARPTable::address(entry.hardwareAddress, text);
        break;
    }
    return 0;
}
