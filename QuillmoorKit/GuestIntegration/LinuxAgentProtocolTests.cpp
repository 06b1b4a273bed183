/*
 * Checks the agent's wire format and the values derived from replies, without sockets, threads or
 * a running clock. Requests are compared byte for byte, since sorted keys and the closing line
 * feed are part of the contract. Replies are decoded from literal lines, both well formed and
 * broken, and the line buffer is fed chunks cut at awkward places. The later tests build replies
 * and interfaces directly and check the agent's summary, the choice of address and the clock
 * rules.
 */
#include "QuillmoorKit/GuestIntegration/LinuxAgentProtocol.h"
#include "QuillmoorKit/GuestIntegration/LinuxAgentReplies.h"

#include <gtest/gtest.h>

using namespace qm;

namespace {
LinuxAgentRequest request(int64_t id, LinuxAgentOperation op, std::optional<int64_t> epochMs = {},
    std::optional<std::string> host = {})
{
    return { id, op, epochMs, std::move(host) };
}

// Returns the kind of refusal. A line that decodes is recorded as a failure before the return, so
// the test fails even where the caller expects `invalid`.
LinuxAgentDecodeError::Kind decodeFailure(std::string_view line)
{
    try {
        LinuxAgentResponse::decode(line);
    } catch (const LinuxAgentDecodeError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "decoded: " << line;
    return LinuxAgentDecodeError::Kind::invalid;
}
}

TEST(LinuxAgentProtocol, RequestLinesAreCompactSortedAndNeverNull)
{
    // Each equals what a JSON writer with sorted keys and no ASCII escaping gives for the object.
    EXPECT_EQ(request(3, LinuxAgentOperation::addresses).encodedLine(), "{\"id\":3,\"op\":\"addresses\"}\n");
    EXPECT_EQ(request(1, LinuxAgentOperation::hello, {}, "0").encodedLine(), "{\"host\":\"0\",\"id\":1,\"op\":\"hello\"}\n");
    // Times before 1970 are negative and go out as they are.
    EXPECT_EQ(request(2, LinuxAgentOperation::setTime, -1500).encodedLine(),
        "{\"epochMs\":-1500,\"id\":2,\"op\":\"set-time\"}\n");
    // The slash and the é stay as they are, while quotes and the line feed are escaped. A raw line
    // feed would cut the request in two.
    EXPECT_EQ(request(4, LinuxAgentOperation::hello, {}, "a/b \"q\" \u00E9\n").encodedLine(),
        "{\"host\":\"a/b \\\"q\\\" \u00E9\\n\",\"id\":4,\"op\":\"hello\"}\n");
    // Text that isn't UTF-8 falls back to the two keys the agent needs.
    EXPECT_EQ(request(7, LinuxAgentOperation::ping, 5, std::string("\xff")).encodedLine(), "{\"id\":7,\"op\":\"ping\"}\n");
}

// Matching is exact: neither a capital letter nor the enumerator's own spelling `setTime` is
// accepted.
TEST(LinuxAgentProtocol, OperationsByWireValue)
{
    EXPECT_EQ(linuxAgentOperation("set-time"), LinuxAgentOperation::setTime);
    EXPECT_EQ(linuxAgentOperation("reboot"), LinuxAgentOperation::reboot);
    EXPECT_EQ(linuxAgentOperation("Hello"), std::nullopt);
    EXPECT_EQ(linuxAgentOperation("setTime"), std::nullopt);
}

TEST(LinuxAgentProtocol, DecodesRepliesWithTheirNestedRecords)
{
    // Carries an unknown member, `extra`, which is ignored so that an agent may send more than is
    // read here, and a trailing carriage return, which is dropped.
    auto hello = LinuxAgentResponse::decode("{\"id\":1,\"ok\":true,\"agent\":\"1.0.0\",\"protocol\":1,\"hostname\":"
                                            "\"box\",\"os\":\"Debian GNU/Linux 12\",\"kernel\":\"6.1\",\"arch\":"
                                            "\"x86_64\",\"extra\":{\"nested\":[1]}}\r");
    EXPECT_EQ(hello.id, 1);
    EXPECT_TRUE(hello.ok);
    EXPECT_EQ(hello.agent, "1.0.0");
    EXPECT_EQ(hello.protocolVersion, 1);
    EXPECT_EQ(hello.arch, "x86_64");

    // The first interface omits `up` and one prefix, the second has a null `mac` and no
    // `addresses`. They read as up, no prefix, no MAC and an empty list.
    auto addresses = LinuxAgentResponse::decode(
        "{\"id\":2,\"ok\":true,\"interfaces\":[{\"name\":\"eth0\",\"mac\":\"52:54:00:12:34:56\",\"addresses\":"
        "[{\"family\":\"inet\",\"address\":\"10.0.2.15\",\"prefix\":24},{\"family\":\"inet6\",\"address\":\"fe80::1\"}]},"
        "{\"name\":\"lo\",\"up\":false,\"mac\":null}]}");
    ASSERT_TRUE(addresses.interfaces);
    ASSERT_EQ(addresses.interfaces->size(), 2u);
    EXPECT_EQ((*addresses.interfaces)[0].addresses[0], (LinuxAgentAddress { "inet", "10.0.2.15", 24 }));
    EXPECT_EQ((*addresses.interfaces)[0].addresses[1].prefix, std::nullopt);
    EXPECT_TRUE((*addresses.interfaces)[0].up);
    EXPECT_FALSE((*addresses.interfaces)[1].up);
    EXPECT_TRUE((*addresses.interfaces)[1].addresses.empty());
    EXPECT_EQ((*addresses.interfaces)[1].mac, std::nullopt);

    auto mounts = LinuxAgentResponse::decode("{\"id\":5,\"ok\":true,\"mounts\":[{\"tag\":\"share\",\"path\":\"/mnt/s\","
                                             "\"status\":\"failed\",\"error\":\"no device\"}]}");
    ASSERT_TRUE(mounts.mounts);
    EXPECT_EQ(mounts.mounts->front().status, LinuxAgentMount::Status::failed);
    EXPECT_EQ(mounts.mounts->front().error, "no device");

    // A null id is accepted, since an agent that could not read a request has no id to return.
    EXPECT_EQ(LinuxAgentResponse::decode("{\"id\":null,\"ok\":false,\"error\":\"line too long\"}"),
        LinuxAgentResponse::simple(std::nullopt, false, "line too long"));
    // One carriage return is dropped; a second one is white space after the object.
    EXPECT_EQ(LinuxAgentResponse::decode("{\"id\":9,\"ok\":true}\r\r"), LinuxAgentResponse::simple(9, true));
    EXPECT_EQ(LinuxAgentResponse::decode("{\"id\":9,\"ok\":true,\"offsetMs\":-20,\"adjusted\":false}").offsetMs, -20);
}

TEST(LinuxAgentProtocol, RefusesWholeRepliesThatBreakARule)
{
    using Kind = LinuxAgentDecodeError::Kind;
    // Refused by the first character alone. The leading space counts although a JSON parser would
    // skip it, and a lone carriage return is empty once stripped.
    for (std::string_view line : { " {\"ok\":true}", "\r", "", "[1]", "ok" })
        EXPECT_EQ(decodeFailure(line), Kind::notAnObject) << line;
    // These begin with a brace and fail later, in the parser or in a type rule. The interface with
    // `mac` "x" is refused for its absent name, as decoding doesn't examine the MAC's text. The
    // large id is valid JSON but doesn't fit a signed 64-bit integer, and the " x" case shows that
    // nothing may follow the object.
    for (std::string_view line : {
             "{\"id\":1}", // no ok
             "{\"id\":1,\"ok\":null}",
             "{\"id\":1,\"ok\":1}",
             "{\"id\":\"1\",\"ok\":true}",
             "{\"id\":1.5,\"ok\":true}",
             "{\"id\":1,\"ok\":true,\"agent\":5}",
             "{\"id\":1,\"ok\":true,\"adjusted\":\"yes\"}",
             "{\"id\":1,\"ok\":true,\"interfaces\":{}}",
             "{\"id\":1,\"ok\":true,\"interfaces\":[1]}",
             "{\"id\":1,\"ok\":true,\"interfaces\":[{\"mac\":\"x\"}]}",
             "{\"id\":1,\"ok\":true,\"interfaces\":[{\"name\":\"e\",\"up\":1}]}",
             "{\"id\":1,\"ok\":true,\"interfaces\":[{\"name\":\"e\",\"addresses\":[{\"family\":\"inet\"}]}]}",
             "{\"id\":1,\"ok\":true,\"mounts\":[{\"tag\":\"t\",\"path\":\"/p\",\"status\":\"Mounted\"}]}",
             "{\"id\":1,\"ok\":true,\"mounts\":[{\"tag\":\"t\",\"status\":\"already\"}]}",
             "{\"id\":1,\"ok\":true} x",
             "{\"id\":18446744073709551615,\"ok\":true}",
             "{\"id\":1,\"ok\":true",
         })
        EXPECT_EQ(decodeFailure(line), Kind::invalid) << line;
}

TEST(LinuxAgentProtocol, LineBufferSplitsSkipsAndCounts)
{
    LinuxAgentLineBuffer buffer;
    EXPECT_TRUE(buffer.append("{\"id\":1,").empty());
    // Finishes the line begun in the previous chunk, skips the two empty ones after it and holds
    // back the unfinished third object.
    EXPECT_EQ(buffer.append("\"ok\":true}\n\n\n{\"id\":2}\n{\"id\""), (std::vector<std::string> { "{\"id\":1,\"ok\":true}", "{\"id\":2}" }));
    EXPECT_EQ(buffer.append(":3}\r\n"), (std::vector<std::string> { "{\"id\":3}\r" }));

    std::string longest(LinuxAgentLink::maxLineLength, 'x');
    // Exactly the limit, line feed not counted, still passes.
    EXPECT_EQ(buffer.append(longest + "\n"), (std::vector<std::string> { longest }));
    // One byte more starts the skipping; nothing is counted until its line feed arrives.
    EXPECT_TRUE(buffer.append(longest + "y").empty());
    EXPECT_TRUE(buffer.discarding);
    // "more" belongs to the over-long line and goes with it, so the first line delivered is
    // "next".
    EXPECT_EQ(buffer.append("more\nnext\n"), (std::vector<std::string> { "next" }));
    EXPECT_EQ(buffer.droppedLines, 1);
    EXPECT_TRUE(buffer.pending.empty());
}

TEST(LinuxAgentReplies, InfoFromHello)
{
    // Info needs both `ok` and an agent version; each is tried without the other.
    auto reply = LinuxAgentResponse::simple(1, true);
    EXPECT_EQ(LinuxAgentInfo::fromHello(reply), std::nullopt);
    reply.agent = "1.0.0";
    reply.ok = false;
    EXPECT_EQ(LinuxAgentInfo::fromHello(reply), std::nullopt);
    reply.ok = true;
    // Empty texts are treated differently: an empty `os` becomes absent and so leaves the summary,
    // while an empty `hostname` is kept.
    reply.os = "";
    reply.hostname = "";
    auto info = LinuxAgentInfo::fromHello(reply);
    ASSERT_TRUE(info);
    // The reply names no protocol, so 1 is assumed; the value 2 set further down is taken over as
    // sent.
    EXPECT_EQ(info->protocolVersion, 1);
    EXPECT_EQ(info->os, std::nullopt);
    EXPECT_EQ(info->hostname, "");
    EXPECT_EQ(info->summary(), "Quillmoor Agent 1.0.0");
    reply.os = "Debian GNU/Linux 12";
    reply.protocolVersion = 2;
    info = LinuxAgentInfo::fromHello(reply);
    EXPECT_EQ(info->protocolVersion, 2);
    EXPECT_EQ(info->summary(), "Quillmoor Agent 1.0.0 \u00B7 Debian GNU/Linux 12");

    // The agent is at 1.0.0 here. "1.0" counts as equal, a "-beta" suffix doesn't make the agent
    // older, and with no version to compare against it isn't older either.
    EXPECT_TRUE(info->isOlder("1.0.1"));
    EXPECT_FALSE(info->isOlder("1.0"));
    EXPECT_FALSE(info->isOlder("1.0.0-beta"));
    EXPECT_FALSE(info->isOlder(std::nullopt));
    info->agentVersion = "0.9.4";
    EXPECT_TRUE(info->isOlder("1.0.0"));
}

TEST(LinuxAgentReplies, PreferredAddress)
{
    auto interface = [](std::string name, bool up, std::vector<std::string> v4, std::optional<std::string> mac = {}) {
        LinuxAgentInterface result { std::move(name), std::move(mac), up, {} };
        // Each interface lists an IPv6 address first, so a choice that took the first entry
        // without checking the family would fail the cases below.
        result.addresses.push_back({ "inet6", "fe80::1", 64 });
        for (auto& a : v4)
            result.addresses.push_back({ "inet", a, 24 });
        return result;
    };
    using List = std::vector<LinuxAgentInterface>;
    std::vector<uint8_t> vmMAC { 0x52, 0x54, 0x00, 0x0a, 0x0b, 0x0c };

    // One address of eight survives. The others are loopback, link-local, IPv6, a part with a
    // leading zero, too few parts, too many parts, and a family in capitals.
    EXPECT_EQ(LinuxAgentAddresses::usableIPv4({ { "inet", "127.0.0.1", 8 }, { "inet", "169.254.10.20", 16 },
                  { "inet", "10.0.2.15", 24 }, { "inet6", "::1", 128 }, { "inet", "192.168.1.07", 24 },
                  { "inet", "1.2.3", 24 }, { "inet", "1.2.3.4.5", 24 }, { "INET", "10.0.0.9", 8 } }),
        (std::vector<std::string> { "10.0.2.15" }));
    // Being up is not enough: `docker0` yields to an ordinary interface that is down.
    EXPECT_EQ(LinuxAgentAddresses::preferredAddress(
                  List { interface("docker0", true, { "172.17.0.1" }), interface("eth0", false, { "10.0.0.5" }) }, {}),
        "10.0.0.5");
    // Between ordinary interfaces, one that is up wins over an earlier one that is down.
    EXPECT_EQ(LinuxAgentAddresses::preferredAddress(
                  List { interface("eth0", false, { "10.0.0.5" }), interface("ens3", true, { "192.168.64.3" }) }, {}),
        "192.168.64.3");
    // With nothing else to offer, the Docker interface's address is used after all.
    EXPECT_EQ(LinuxAgentAddresses::preferredAddress(List { interface("Docker0", true, { "172.17.0.1" }) }, {}),
        "172.17.0.1");
    // The VM's card matched (any case, single digits) wins over earlier interfaces...
    EXPECT_EQ(LinuxAgentAddresses::preferredAddress(List { interface("ens3", true, { "192.168.64.3" }),
                                                         interface("enp0s1", true, { "10.0.2.15" }, "52:54:0:A:b:0C") },
                  vmMAC),
        "10.0.2.15");
    // ... and settles the step even when it has nothing usable.
    EXPECT_EQ(LinuxAgentAddresses::preferredAddress(List { interface("enp0s1", true, {}, "52:54:00:0a:0b:0c"),
                                                         interface("enp0s2", true, { "10.0.0.2" }, "52:54:00:0a:0b:0c"),
                                                         interface("eth1", false, { "10.0.0.8" }) },
                  vmMAC),
        "10.0.0.2");
    // Knowing the VM's MAC doesn't help when the agent lists no interfaces.
    EXPECT_EQ(LinuxAgentAddresses::preferredAddress({}, vmMAC), std::nullopt);
}

TEST(LinuxAgentReplies, Clock)
{
    // Rounds to the nearest millisecond, halves away from zero: 1000.5 ms gives 1001, 1000.4 gives
    // 1000 and -1000.5 gives -1001. Plain truncation would fail the first and the last.
    EXPECT_EQ(LinuxAgentClock::setTimeRequest(4, Date(std::chrono::microseconds(1000500))).epochMs, 1001);
    EXPECT_EQ(LinuxAgentClock::setTimeRequest(4, Date(std::chrono::microseconds(1000400))).epochMs, 1000);
    EXPECT_EQ(LinuxAgentClock::setTimeRequest(4, Date(std::chrono::microseconds(-1000500))).epochMs, -1001);
    auto request = LinuxAgentClock::setTimeRequest(4, Date {});
    EXPECT_EQ(request.op, LinuxAgentOperation::setTime);
    EXPECT_EQ(request.host, std::nullopt);
    // Reaching running from these states calls for a new clock setting, as the guest did not run
    // meanwhile. A start doesn't, because the bridge sets the clock after the greeting.
    for (auto from : { VMState::paused, VMState::resuming, VMState::restoring })
        EXPECT_TRUE(LinuxAgentClock::needsClockSet(from, VMState::running));
    EXPECT_FALSE(LinuxAgentClock::needsClockSet(VMState::starting, VMState::running));
    EXPECT_FALSE(LinuxAgentClock::needsClockSet(VMState::running, VMState::running));
    // Coming from paused is not enough; the new state must be running.
    EXPECT_FALSE(LinuxAgentClock::needsClockSet(VMState::paused, VMState::stopped));
}
