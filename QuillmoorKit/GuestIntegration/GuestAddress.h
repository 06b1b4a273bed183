#pragma once

#include "Platform/Core/Date.h"
#include "QuillmoorKit/Configuration/MACAddress.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::GuestAddress {

// One part of a dotted IPv4 address: one to three ASCII digits, 0 to 255, no leading zero ("0" itself is fine).
bool isIPv4Octet(std::string_view text);
// Exactly four octets separated by "."; nothing is trimmed.
bool isIPv4(std::string_view text);
// Six pieces of one or two hex digits separated by ":", after trimming spaces and tabs.
std::optional<MACAddress> parseMAC(std::string_view text);
// The first entry that is IPv4 text once trimmed of white space and newlines, trimmed.
std::optional<std::string> firstIPv4(const std::vector<std::string>& addresses);

// Lines split at every newline (LF, CR, CRLF, VT, FF, NEL, LS, PS); empty lines dropped.
std::vector<std::string_view> lines(std::string_view text);
// Spaces (every Unicode space separator) and tabs removed from both ends.
std::string_view trimmed(std::string_view text);

}

namespace qm {

// One lease of the host's DHCP server.
struct DHCPLease {
    std::optional<std::string> name;
    std::string ipAddress;
    std::optional<MACAddress> hardwareAddress;
    std::optional<Date> leaseTime;

    bool operator==(const DHCPLease&) const = default;
};

namespace DHCPLeases {
    // dnsmasq's lease files: libvirt keeps one per virtual network in this folder ("<bridge>.leases"),
    // a stand-alone dnsmasq keeps the other.
    inline constexpr std::string_view libvirtLeaseFolder = "/var/lib/libvirt/dnsmasq";
    inline constexpr std::string_view dnsmasqLeasesPath = "/var/lib/misc/dnsmasq.leases";

    // Blocks of "key=value" lines between "{" and "}".
    std::vector<DHCPLease> parse(std::string_view text);
    // dnsmasq's "expiry mac ip hostname clientid" lines; the expiry (seconds since 1970, 0 for
    // never) is the lease time, so a renewed lease is the newer one. Other lines are skipped.
    std::vector<DHCPLease> parseDnsmasq(std::string_view text);
    // Both forms, the blocks first.
    std::vector<DHCPLease> parseAnyForm(std::string_view text);
    // The newest lease of the MAC address not older than `notBefore`; the first on a tie.
    std::optional<std::string> address(
        const MACAddress& mac, const std::vector<DHCPLease>& leases, std::optional<Date> notBefore);
}

namespace ARPTable {
    struct Entry {
        std::string ipAddress;
        MACAddress hardwareAddress;
        std::optional<std::string> interface;

        bool operator==(const Entry&) const = default;
    };

    // The output of `arp -an`, one neighbour a line.
    std::vector<Entry> parse(std::string_view text);
    // The first entry of the MAC address on a bridge ("br*", "virbr*"), else the first one.
    std::optional<std::string> address(const MACAddress& mac, std::string_view text);
}

}
