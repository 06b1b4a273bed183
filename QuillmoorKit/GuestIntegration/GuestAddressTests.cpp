/*
 * Checks the address parsers and the two `address` lookups on text held in the tests, without
 * reading lease files or running `arp`. Most cases pair accepted input with near misses, so a
 * parser that becomes looser or stricter fails here. Expected MAC addresses are built by
 * `parseMAC` itself, which makes the byte-level check in `MACTextAndFirstIPv4` the base for the
 * other tests.
 */
#include "QuillmoorKit/GuestIntegration/GuestAddress.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

using namespace qm;

namespace {
// Use it only with text that parses, since the optional is dereferenced without a check.
MACAddress mac(std::string_view text)
{
    return *GuestAddress::parseMAC(text);
}
Date at(int64_t seconds)
{
    return Date(std::chrono::seconds(seconds));
}
}

TEST(GuestAddress, OctetsAndAddressesAgreeWithTheCLibrary)
{
    for (std::string_view octet : { "0", "9", "255" })
        EXPECT_TRUE(GuestAddress::isIPv4Octet(octet)) << octet;
    for (std::string_view octet : { "", "00", "256", "1234", "-1", "1a" })
        EXPECT_FALSE(GuestAddress::isIPv4Octet(octet)) << octet;
    for (std::string text : { "192.168.64.5", "192.168.064.5", "1.2.3", "1.2.3.4.", "1..2.3", " 1.2.3.4", "0.0.0.0",
             "255.255.255.255", "256.1.1.1", "1.2.3.4 " }) {
        in_addr out {};
        // `inet_pton` returns 1 only for valid text, so both sides are plain yes or no answers.
        // The comparison covers missing, empty and extra parts as well as spaces at either end.
        EXPECT_EQ(GuestAddress::isIPv4(text), ::inet_pton(AF_INET, text.c_str(), &out) == 1) << text;
    }
}

TEST(GuestAddress, MACTextAndFirstIPv4)
{
    // Compares raw bytes, which shows that single digits are padded on the left, that case doesn't
    // matter and that the outer space and tab are dropped.
    EXPECT_EQ(mac(" 52:54:0:a:B:c\t").bytes, (std::vector<uint8_t> { 0x52, 0x54, 0, 0x0a, 0x0b, 0x0c }));
    for (std::string_view text :
        { "52:54:0:a:b", "52:54:0:a:b:c:d", "52::0:a:b:c", "520:54:0:a:b:c", "(incomplete)", "" })
        EXPECT_EQ(GuestAddress::parseMAC(text), std::nullopt) << text;
    // The IPv6 entry is passed over, and the result comes back without its newline.
    EXPECT_EQ(GuestAddress::firstIPv4({ " fe80::1", "10.0.0.5\n", "10.0.0.6" }), "10.0.0.5");
    EXPECT_EQ(GuestAddress::firstIPv4({ "::1" }), std::nullopt);
    EXPECT_EQ(GuestAddress::firstIPv4({}), std::nullopt);
}

TEST(DHCPLeases, ParsesBlocks)
{
    // The first block is complete. The second has hardware type 6, so its address comes from the
    // identifier, while "soon" and the empty name leave their fields unset. The third is reopened
    // before it closes, which loses 192.168.64.7. The next two have malformed addresses, then
    // comes a stray "}", and the last block isn't closed. That leaves three leases.
    auto leases
        = DHCPLeases::parse("{\n\tname = vm1\n  ip_address=192.168.64.5\n\thw_address=1,52:54:0:1:2:3\n"
                            "\tlease=0x65a1b2c3\n}\r\n"
                            "{\nip_address=192.168.64.6\nhw_address=6,52:54:0:1:2:4\nidentifier=1,52:54:0:1:2:4\n"
                            "lease=soon\nname=\n}\u2028"
                            "{\nip_address=192.168.64.7\n{\nip_address=192.168.64.8\n}\n"
                            "{\nip_address=192.168.064.9\n}\n{\nip_address=192.168.64\n}\n}\n"
                            "{\nip_address=10.0.0.1\n");
    ASSERT_EQ(leases.size(), 3u);
    EXPECT_EQ(leases[0], (DHCPLease { "vm1", "192.168.64.5", mac("52:54:00:01:02:03"), at(0x65a1b2c3) }));
    EXPECT_EQ(leases[1], (DHCPLease { std::nullopt, "192.168.64.6", mac("52:54:0:1:2:4"), std::nullopt }));
    EXPECT_EQ(leases[2], (DHCPLease { std::nullopt, "192.168.64.8", std::nullopt, std::nullopt }));
    // The prefix is optional, and neither its case nor that of the digits matters.
    for (std::string_view value : { "65A1B2C3", "0X65a1b2c3", "0x65a1b2c3" })
        EXPECT_EQ(DHCPLeases::parse("{\nip_address=1.2.3.4\nlease=" + std::string(value) + "\n}")[0].leaseTime,
            at(0x65a1b2c3));
}

TEST(DHCPLeases, ChoosesTheNewestUsableLease)
{
    auto vm = mac("52:54:0:1:2:3");
    std::vector<DHCPLease> leases { { {}, "10.0.0.1", vm, std::nullopt }, { {}, "10.0.0.2", vm, at(0x65a1b2c3) },
        { {}, "10.0.0.3", vm, at(0x65a1b300) }, { {}, "10.0.0.4", vm, at(0x65a1b300) },
        { {}, "10.0.0.5", mac("52:54:0:1:2:4"), at(0x70000000) } };
    // Leases .3 and .4 share the newest time, so the first of them wins. Lease .5 is newer still
    // but belongs to another MAC address.
    EXPECT_EQ(DHCPLeases::address(vm, leases, std::nullopt), "10.0.0.3");
    // The cutoff is inclusive: a lease exactly as old as `notBefore` still counts.
    EXPECT_EQ(DHCPLeases::address(vm, leases, at(0x65a1b300)), "10.0.0.3");
    // A lease without a time survives the cutoff and loses to any lease with one.
    EXPECT_EQ(DHCPLeases::address(vm, leases, at(0x65a1b301)), "10.0.0.1");
    // One second past the only lease's time leaves nothing to choose.
    EXPECT_EQ(DHCPLeases::address(vm, { leases[1] }, at(0x65a1b2c4)), std::nullopt);
    EXPECT_EQ(DHCPLeases::address(mac("1:1:1:1:1:1"), leases, std::nullopt), std::nullopt);
}

TEST(ARPTable, ParsesBothToolFormatsAndPrefersBridges)
{
    std::string text = "? (192.168.64.9) at (incomplete) on bridge100 ifscope [ethernet]\n"
                       "? (10.0.0.7) at 52:54:0:12:34:56 on en0 ifscope [ethernet]\n"
                       "? (192.168.64.3) at 52:54:0:12:34:56 on bridge100 ifscope [ethernet]\n"
                       "? (192.0.2.1) at 02:fc:00:00:00:05 [ether] on eth0\n"
                       "? (192.0.2.2) at 02:fc:00:00:00:06\n"
                       "garbage line\n? at (1.2.3.4) 02:fc:00:00:00:07\n";
    auto entries = ARPTable::parse(text);
    // Of seven lines, three give no entry: the incomplete one, the garbage, and the last, where
    // "at" stands before the address. Index 2 is therefore 192.0.2.1.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[2], (ARPTable::Entry { "192.0.2.1", mac("02:fc:00:00:00:05"), "eth0" }));
    EXPECT_EQ(entries[3].interface, std::nullopt);
    // The bridge entry wins although en0 is listed first, and "00" in the query matches "0" in the
    // text because bytes are compared.
    EXPECT_EQ(ARPTable::address(mac("52:54:00:12:34:56"), text), "192.168.64.3");
    EXPECT_EQ(ARPTable::address(mac("02:fc:0:0:0:6"), text), "192.0.2.2");
    EXPECT_EQ(ARPTable::address(mac("02:fc:0:0:0:9"), text), std::nullopt);
}

TEST(ARPTable, PrefersLinuxBridgesOverOtherInterfaces)
{
    // The same MAC on the host's own card first, then on a bridge.
    struct Case {
        std::string_view bridge;
        std::optional<std::string> expected;
    };
    // The first three names start with "br" or "virbr" and beat the earlier eth0 line. "eth1"
    // doesn't, so the first entry is returned.
    for (const auto& [bridge, expected] : std::initializer_list<Case> { { "br0", "192.168.1.20" },
             { "virbr0", "192.168.1.20" }, { "bridge100", "192.168.1.20" }, { "eth1", "10.0.0.20" } }) {
        std::string text = "? (10.0.0.20) at 52:54:00:ab:cd:ef [ether] on eth0\n"
                           "? (192.168.1.20) at 52:54:0:AB:CD:EF [ether] on "
            + std::string(bridge) + "\n";
        EXPECT_EQ(ARPTable::address(mac("52:54:00:ab:cd:ef"), text), expected) << bridge;
    }
}

TEST(DHCPLeases, ParsesDnsmasqLines)
{
    auto vm = mac("52:54:00:0a:0b:0c");
    struct Case {
        std::string_view line;
        std::optional<DHCPLease> expected;
    };
    // Each line is parsed alone, and `std::nullopt` means that it must give no lease. The two huge
    // expiries fail differently: 99999999999999999999999 doesn't fit in 64 bits, while
    // 18446744073709551615 does but lies beyond the clock's range.
    for (const auto& [line, expected] : std::initializer_list<Case> {
             { "1766052000 52:54:00:0a:0b:0c 192.168.122.50 vm1 01:52:54:00:0a:0b:0c",
                 DHCPLease { "vm1", "192.168.122.50", vm, at(1766052000) } },
             // Upper case, unpadded; no host name; a lease that never ends has no time.
             { "0 52:54:0:A:B:C 192.168.122.51 * *", DHCPLease { {}, "192.168.122.51", vm, std::nullopt } },
             // An unreadable MAC falls back to a type-1 client identifier, else the lease has none.
             { "1766052000 xx 10.0.0.2 * 01:52:54:0:a:b:c", DHCPLease { {}, "10.0.0.2", vm, at(1766052000) } },
             { "1766052000 06-52:54:00:0a:0b:0c 10.0.0.3 * ff:1", DHCPLease { {}, "10.0.0.3", {}, at(1766052000) } },
             { "1766052000 52:54:00:0a:0b:0c 10.0.0.4", DHCPLease { {}, "10.0.0.4", vm, at(1766052000) } },
             { "duid 00:01:00:01:2c:3d:4e:5f:52:54:00:0a:0b:0c", std::nullopt },
             { "1766052000 1234567 fd00::50 vm1 00:01:00:01", std::nullopt },
             { "1766052000 52:54:00:0a:0b:0c 192.168.122.050 vm1 *", std::nullopt },
             { "-5 52:54:00:0a:0b:0c 10.0.0.5 vm1 *", std::nullopt },
             { "+5 52:54:00:0a:0b:0c 10.0.0.5 vm1 *", std::nullopt },
             { "17x 52:54:00:0a:0b:0c 10.0.0.5 vm1 *", std::nullopt },
             { "99999999999999999999999 52:54:00:0a:0b:0c 10.0.0.5 vm1 *", std::nullopt },
             { "18446744073709551615 52:54:00:0a:0b:0c 10.0.0.5 vm1 *", std::nullopt },
             { "1766052000 52:54:00:0a:0b:0c", std::nullopt },
             { "ip_address=10.0.0.6", std::nullopt },
         }) {
        auto leases = DHCPLeases::parseDnsmasq(line);
        EXPECT_EQ(leases.empty() ? std::nullopt : std::optional(leases.front()), expected) << line;
    }
}

TEST(DHCPLeases, ReadsBothFormsAndTheRenewedDnsmasqLeaseWins)
{
    auto vm = mac("52:54:00:0a:0b:0c");
    auto leases = DHCPLeases::parseAnyForm("1766050000 52:54:00:0a:0b:0c 192.168.122.50 vm1 *\n"
                                           "duid 00:01:00:01\n"
                                           "1766053600 52:54:00:0a:0b:0c 192.168.122.60 vm1 *\n"
                                           "{\nip_address=192.168.64.5\nhw_address=1,52:54:0:a:b:c\nlease=0x10\n}\n");
    // Two dnsmasq lines and one block count; the "duid" line doesn't. The block stands last in the
    // text yet comes first in the result.
    ASSERT_EQ(leases.size(), 3u);
    EXPECT_EQ(leases[0].ipAddress, "192.168.64.5");
    // The expiry 1766053600 beats 1766050000 and the block's 0x10, which is 16 seconds after 1970.
    // A cutoff one second later, as below, rules out all three.
    EXPECT_EQ(DHCPLeases::address(vm, leases, std::nullopt), "192.168.122.60");
    // Expiry times stand in for lease times in the stale-lease cutoff too.
    EXPECT_EQ(DHCPLeases::address(vm, leases, at(1766053601)), std::nullopt);
}
