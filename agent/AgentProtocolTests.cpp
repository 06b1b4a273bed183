#include "Platform/Testing/TemporaryFolder.h"
#include "agent/AgentProtocol.h"
#include "agent/AgentTesting.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <deque>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/utsname.h>

using namespace qm::agent;
using namespace qm::agent::testing;

namespace {

class AgentProtocol : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_settings();
        signal(SIGPIPE, SIG_IGN);
        fake = FakeSystemState();
        system = fakeSystem();
        use_system(&system);
        settings.config_path = "/nonexistent/quillmoor-agent.conf";
    }
    void TearDown() override
    {
        use_system(nullptr);
        reset_settings();
    }

    static std::string reply(const std::string& line)
    {
        text_buffer text = {};
        build_reply(line.data(), line.size(), &text);
        std::string result(text.data, text.length);
        text_free(&text);
        return result;
    }

    agent_system system;
};

TEST_F(AgentProtocol, RequestLinesGetTheirReplies)
{
    const std::string deep16 = std::string(16, '[') + "1" + std::string(16, ']');
    const std::string deep17 = std::string(17, '[') + "1" + std::string(17, ']');
    const std::pair<std::string, std::string> cases[] = {
        { R"({"id":7,"op":"ping"})", R"({"id":7,"ok":true})" },
        { R"({"op":"nap","id":8})", R"({"id":8,"ok":false,"error":"unknown op"})" },
        { R"({"op":"ping")", R"({"id":null,"ok":false,"error":"malformed request"})" },
        { R"( { "id" : -5 , "op" : "ping" } )", R"({"id":-5,"ok":true})" },
        { R"({"id":-9223372036854775808,"op":"ping"})", R"({"id":-9223372036854775808,"ok":true})" },
        { R"({"id":9223372036854775807,"op":"ping"})", R"({"id":9223372036854775807,"ok":true})" },
        { R"({"id":9223372036854775808,"op":"ping"})", R"({"id":null,"ok":false,"error":"malformed request"})" },
        { R"({"id":1.0,"op":"ping"})", R"({"id":null,"ok":true})" },
        { R"({"id":1e3,"op":"ping"})", R"({"id":null,"ok":true})" },
        { R"({"id":"3","op":"ping"})", R"({"id":null,"ok":true})" },
        { R"({"id":3,"id":"3","op":"ping"})", R"({"id":null,"ok":true})" },
        { R"({"id":3,"id":4,"op":"nap","op":"ping"})", R"({"id":4,"ok":true})" },
        { R"({"id":1})", R"({"id":1,"ok":false,"error":"missing op"})" },
        { R"({"id":1,"op":""})", R"({"id":1,"ok":false,"error":"missing op"})" },
        { R"({"id":1,"op":5})", R"({"id":1,"ok":false,"error":"missing op"})" },
        { R"({"id":1,"op":"ping","op":null})", R"({"id":1,"ok":false,"error":"missing op"})" },
        { R"({"id":1,"op":"PING"})", R"({"id":1,"ok":false,"error":"unknown op"})" },
        { R"({"id":1,"op":"ping)" + std::string(28, 'x') + R"("})", R"({"id":1,"ok":false,"error":"unknown op"})" },
        { R"({})", R"({"id":null,"ok":false,"error":"missing op"})" },
        { R"({"x":)" + deep16 + R"(,"op":"ping"})", R"({"id":null,"ok":true})" },
        { R"({"x":)" + deep17 + R"(,"op":"ping"})", R"({"id":null,"ok":false,"error":"malformed request"})" },
        { R"({"x":1e999,"op":"ping"})", R"({"id":null,"ok":false,"error":"malformed request"})" },
        { R"({"x":{"a":[true,false,null,"\u00e9"]},"host":"mac","op":"ping","id":2})", R"({"id":2,"ok":true})" },
        { R"({"op":"ping",})", R"({"id":null,"ok":false,"error":"malformed request"})" },
        { R"({"op":"ping"}{"op":"ping"})", R"({"id":null,"ok":false,"error":"malformed request"})" },
        { R"({"op":"ping"} x)", R"({"id":null,"ok":false,"error":"malformed request"})" },
        { R"("ping")", R"({"id":null,"ok":false,"error":"malformed request"})" },
        { R"([{"op":"ping"}])", R"({"id":null,"ok":false,"error":"malformed request"})" },
        { R"({"op":"ping","x":tru})", R"({"id":null,"ok":false,"error":"malformed request"})" },
        { R"({"id":2,"op":"shutdown"})", R"({"id":2,"ok":true})" },
        { R"({"id":3,"op":"reboot"})", R"({"id":3,"ok":true})" },
        { R"({"id":4,"op":"remount"})", R"({"id":4,"ok":true,"mounts":[]})" },
        { R"({"id":5,"op":"set-time"})", R"({"id":5,"ok":false,"error":"missing epochMs"})" },
        { R"({"id":5,"op":"set-time","epochMs":"1700000000000"})", R"({"id":5,"ok":false,"error":"missing epochMs"})" },
        { R"({"id":5,"op":"set-time","epochMs":1577836799999})",
            R"({"id":5,"ok":false,"error":"epochMs out of range"})" },
        { R"({"id":5,"op":"set-time","epochMs":7258118400001})",
            R"({"id":5,"ok":false,"error":"epochMs out of range"})" },
        { R"({"id":6,"op":"set-time","epochMs":1700000000000.9})",
            R"({"id":6,"ok":true,"offsetMs":0,"adjusted":false})" },
        { R"({"id":6,"op":"set-time","epochMs":1577836800000})",
            R"({"id":6,"ok":true,"offsetMs":122163200000,"adjusted":true})" },
        { R"({"id":6,"op":"set-time","epochMs":7258118400000})",
            R"({"id":6,"ok":true,"offsetMs":-5558118400000,"adjusted":true})" },
    };
    for (const auto& [request, expected] : cases)
        EXPECT_EQ(reply(request), expected + "\n") << request;
    EXPECT_EQ(fake.setTimes, (std::vector<long long> { 1577836800000, 7258118400000 }));
}

TEST_F(AgentProtocol, ClockFailureIsTheSystemsText)
{
    fake.setTimeError = EPERM;
    EXPECT_EQ(reply(R"({"id":1,"op":"set-time","epochMs":1600000000000})"),
        "{\"id\":1,\"ok\":false,\"error\":\"Operation not permitted\"}\n");
}

// A client on one end of a socket pair; the test plays the host on the other.
class ClientPair {
public:
    ClientPair()
    {
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
        client = { fds[0], fds[0], line, 0, 0 };
    }
    ~ClientPair()
    {
        close(fds[0]);
        if (fds[1] >= 0)
            close(fds[1]);
    }
    int take(const std::string& bytes) { return take_client_bytes(&client, bytes.data(), bytes.size()); }
    std::string replies()
    {
        std::string all;
        char buffer[4096];
        ssize_t n;
        while ((n = recv(fds[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
            all.append(buffer, static_cast<size_t>(n));
        return all;
    }

    int fds[2];
    char line[line_capacity];
    agent_client client;
};

TEST_F(AgentProtocol, FramingSplitsLinesAndSkipsBlankOnes)
{
    ClientPair pair;
    EXPECT_EQ(pair.take("{\"id\":1,\"op\":\"ping\"}\r\n\n   \t\r\n{\"id\":2,"), 0);
    EXPECT_EQ(pair.replies(), "{\"id\":1,\"ok\":true}\n");
    EXPECT_EQ(pair.take("\"op\":\"ping\"}\n \t\r\r\n"), 0);
    EXPECT_EQ(pair.replies(), "{\"id\":2,\"ok\":true}\n{\"id\":null,\"ok\":false,\"error\":\"malformed request\"}\n");
}

TEST_F(AgentProtocol, LinesUpTo64KiBAreServedLongerOnesRefused)
{
    ClientPair pair;
    std::string request = R"({"id":1,"op":"ping","pad":")";
    std::string exact = request + std::string(65536 - request.size() - 2, 'p') + "\"}";
    ASSERT_EQ(exact.size(), 65536u);
    EXPECT_EQ(pair.take(exact + "\n"), 0);
    EXPECT_EQ(pair.replies(), "{\"id\":1,\"ok\":true}\n");
    std::string over = exact;
    over.insert(over.size() - 2, "p");
    EXPECT_EQ(pair.take(over.substr(0, 30000)), 0);
    EXPECT_EQ(pair.take(over.substr(30000)), 0);
    EXPECT_EQ(pair.replies(), "");
    EXPECT_EQ(pair.take("\n{\"id\":2,\"op\":\"ping\"}\n"), 0);
    EXPECT_EQ(pair.replies(), "{\"id\":null,\"ok\":false,\"error\":\"line too long\"}\n{\"id\":2,\"ok\":true}\n");
}

TEST_F(AgentProtocol, VerboseModeLogsEachRequestLine)
{
    LogCapture log;
    settings.verbose = 1;
    ClientPair pair;
    pair.take("{\"op\":\"ping\"}\r\n{oops\n");
    EXPECT_EQ(log.text(), "quillmoor-agent: -> {\"op\":\"ping\"}\nquillmoor-agent: -> {oops\n");
}

TEST_F(AgentProtocol, AFailedWriteEndsTheClientAndSkipsThePowerAction)
{
    LogCapture log;
    settings.dry_run = 1;
    ClientPair pair;
    pair.take("{\"op\":\"shutdown\"}\n");
    EXPECT_EQ(log.text(), "quillmoor-agent: dry run: systemctl poweroff (then shutdown -h now, then poweroff)\n");
    close(pair.fds[1]);
    pair.fds[1] = -1;
    EXPECT_EQ(pair.take("{\"op\":\"reboot\"}\n"), -1);
    EXPECT_EQ(log.text(), "quillmoor-agent: dry run: systemctl poweroff (then shutdown -h now, then poweroff)\n");
    EXPECT_EQ(serve_client(&pair.client), -1);
}

TEST_F(AgentProtocol, PrettyNameComesFromOsRelease)
{
    qm::TemporaryFolder folder;
    const std::pair<std::string, std::string> cases[] = {
        { "NAME=x\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)" },
        { "PRETTY_NAME='Alpine Linux v3.19'\r\n", "Alpine Linux v3.19" },
        { "PRETTY_NAME=\"Half quoted\n", "\"Half quoted" },
        { "PRETTY_NAME=Plain\nPRETTY_NAME=Second\n", "Plain" },
        { "PRETTY_NAME=\"\"\n", "" },
        { "X=" + std::string(600, 'a') + "PRETTY_NAME=hidden\n", "" },
        { "PRETTY_NAME=" + std::string(400, 'n') + "\n", std::string(255, 'n') },
        { " PRETTY_NAME=indented\n", "" },
    };
    std::string path = (folder.path() / "os-release").string();
    for (const auto& [text, expected] : cases) {
        writeFile(path, text);
        char name[256];
        read_pretty_name(path.c_str(), name, sizeof name);
        EXPECT_EQ(std::string(name), expected) << text;
    }
}

TEST_F(AgentProtocol, HelloReportsTheRealSystem)
{
    qm::TemporaryFolder folder;
    std::string first = (folder.path() / "etc-os-release").string();
    std::string second = (folder.path() / "usr-os-release").string();
    writeFile(first, "NAME=nothing\n");
    writeFile(second, "PRETTY_NAME='Tab\there \xc3\xa9'\n");
    system.os_release_paths[0] = first.c_str();
    system.os_release_paths[1] = second.c_str();
    struct utsname names;
    ASSERT_EQ(uname(&names), 0);
    std::string expected = std::string("{\"id\":1,\"ok\":true,\"agent\":\"1.0.0\",\"protocol\":1,\"hostname\":\"")
        + names.nodename + "\",\"os\":\"Tab\\there \xc3\xa9\",\"kernel\":\"" + names.release + "\",\"arch\":\""
        + names.machine + "\"}\n";
    EXPECT_EQ(reply(R"({"id":1,"op":"hello"})"), expected);

    // This machine's own os-release, as the real agent would read it.
    system.os_release_paths[0] = "/etc/os-release";
    system.os_release_paths[1] = "/usr/lib/os-release";
    char pretty[256];
    read_pretty_name("/etc/os-release", pretty, sizeof pretty);
    EXPECT_NE(reply(R"({"op":"hello"})").find(std::string("\"os\":\"") + pretty + "\""), std::string::npos);
}

// A hand-made interface list, as getifaddrs would give it.
class InterfaceList {
public:
    void link(const char* name, unsigned flags, const unsigned char* mac, int length)
    {
        auto& entry = add(name, flags);
        auto& address = addresses.emplace_back();
        auto* link = reinterpret_cast<sockaddr_ll*>(&address);
        link->sll_family = AF_PACKET;
        link->sll_halen = static_cast<unsigned char>(length);
        memcpy(link->sll_addr, mac, static_cast<size_t>(length));
        entry.ifa_addr = reinterpret_cast<sockaddr*>(&address);
    }
    void inet(const char* name, unsigned flags, int family, const char* text, const char* mask)
    {
        auto& entry = add(name, flags);
        entry.ifa_addr = make(family, text);
        entry.ifa_netmask = mask ? make(family, mask) : nullptr;
    }
    const struct ifaddrs* head()
    {
        for (size_t i = 0; i + 1 < entries.size(); ++i)
            entries[i].ifa_next = &entries[i + 1];
        return entries.empty() ? nullptr : &entries[0];
    }

private:
    struct ifaddrs& add(const char* name, unsigned flags)
    {
        auto& entry = entries.emplace_back();
        memset(&entry, 0, sizeof entry);
        entry.ifa_name = const_cast<char*>(names.emplace_back(name).c_str());
        entry.ifa_flags = flags;
        return entry;
    }
    sockaddr* make(int family, const char* text)
    {
        auto& storage = addresses.emplace_back();
        memset(&storage, 0, sizeof storage);
        if (family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(&storage);
            in->sin_family = AF_INET;
            inet_pton(AF_INET, text, &in->sin_addr);
        } else {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
            in6->sin6_family = AF_INET6;
            inet_pton(AF_INET6, text, &in6->sin6_addr);
        }
        return reinterpret_cast<sockaddr*>(&storage);
    }

    std::deque<struct ifaddrs> entries;
    std::deque<std::string> names;
    std::deque<sockaddr_storage> addresses;
};

TEST_F(AgentProtocol, AddressesListInterfacesInOrder)
{
    const unsigned upRunning = IFF_UP | IFF_RUNNING;
    const unsigned char mac[6] = { 0x02, 0xAB, 0x00, 0x10, 0xfe, 0x01 };
    const unsigned char longMac[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
    InterfaceList list;
    list.link("lo", upRunning | IFF_LOOPBACK, mac, 6);
    list.link("eth0", upRunning, mac, 6);
    list.link("only-link", IFF_UP, mac, 6);
    list.link("ib0", upRunning, longMac, 8);
    list.inet("lo", upRunning | IFF_LOOPBACK, AF_INET, "127.0.0.1", "255.0.0.0");
    list.inet("eth0", upRunning, AF_INET, "192.168.64.5", "255.255.255.0");
    list.inet("tun0", upRunning, AF_INET, "10.8.0.2", nullptr);
    list.inet("eth0", upRunning, AF_INET6, "fd00::5", "ffff:ffff:ffff:ffff::");
    list.inet("averyveryverylongname", IFF_UP, AF_INET6, "fe80::1", "ffff:ffff:ffff:ffff::");
    fake.interfaces = list.head();
    EXPECT_EQ(reply(R"({"id":9,"op":"addresses"})"),
        "{\"id\":9,\"ok\":true,\"interfaces\":["
        "{\"name\":\"eth0\",\"mac\":\"02:ab:00:10:fe:01\",\"up\":true,\"addresses\":["
        "{\"family\":\"inet\",\"address\":\"192.168.64.5\",\"prefix\":24},"
        "{\"family\":\"inet6\",\"address\":\"fd00::5\",\"prefix\":64}]},"
        "{\"name\":\"only-link\",\"mac\":\"02:ab:00:10:fe:01\",\"up\":false,\"addresses\":[]},"
        "{\"name\":\"ib0\",\"up\":true,\"addresses\":[]},"
        "{\"name\":\"tun0\",\"up\":true,\"addresses\":[{\"family\":\"inet\",\"address\":\"10.8.0.2\",\"prefix\":-1}]},"
        "{\"name\":\"averyveryverylon\",\"up\":false,\"addresses\":["
        "{\"family\":\"inet6\",\"address\":\"fe80::1\",\"prefix\":64}]}]}\n");

    fake.listError = EACCES;
    EXPECT_EQ(reply(R"({"id":9,"op":"addresses"})"), "{\"id\":9,\"ok\":true,\"interfaces\":[]}\n");
}

TEST_F(AgentProtocol, AddressesKeepThirtyTwoInterfaces)
{
    InterfaceList list;
    std::vector<std::string> names;
    for (int i = 1; i <= 33; ++i)
        names.push_back("veth" + std::to_string(i));
    for (const auto& name : names)
        list.inet(name.c_str(), IFF_UP, AF_INET, "10.0.0.1", "255.255.255.255");
    fake.interfaces = list.head();
    std::string text = reply(R"({"op":"addresses"})");
    EXPECT_NE(text.find("\"veth32\""), std::string::npos);
    EXPECT_EQ(text.find("\"veth33\""), std::string::npos);
}

}

namespace {

// The addresses reply in a private network namespace of an unprivileged user's own, compared with what iproute2
// reports.
TEST_F(AgentProtocol, AddressesAgreeWithIproute2)
{
    qm::TemporaryFolder folder;
    std::string base = folder.path().string();
    if (!haveProgram("ip") || !havePython(base))
        GTEST_SKIP() << "needs ip and python3";
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        auto report = [&](const std::string& text) {
            ssize_t ignored = write(pipeFds[1], text.data(), text.size());
            (void)ignored;
            _exit(0);
        };
        if (auto refused = enterOwnNamespaces(CLONE_NEWNET); !refused.empty())
            report("skip: " + refused);
        // No automatic link-local addresses, so both views see the same set.
        writeFile("/proc/sys/net/ipv6/conf/default/addr_gen_mode", "1\n");
        const std::vector<std::vector<std::string>> commands = {
            { "ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1" },
            { "ip", "link", "set", "v0", "address", "02:11:22:33:44:55" },
            { "ip", "addr", "add", "10.1.2.3/24", "dev", "v0" },
            { "ip", "addr", "add", "10.9.0.1/32", "dev", "v0" },
            { "ip", "addr", "add", "fd00::5/64", "dev", "v0", "nodad" },
            { "ip", "link", "set", "v0", "up" },
            { "ip", "link", "set", "v1", "up" },
            { "ip", "link", "add", "b0", "type", "bridge" },
            { "ip", "link", "set", "b0", "address", "02:AA:BB:CC:DD:EE" },
        };
        for (const auto& command : commands) {
            ProcessResult result = runProcess(command, "", base);
            if (result.status != 0)
                report("skip: " + command[1] + " " + command[2] + ": " + result.err);
        }
        // The veth pair comes up shortly after both ends are set up.
        use_system(nullptr);
        std::string agent;
        for (int attempt = 0; attempt < 300; ++attempt) {
            text_buffer text = {};
            build_reply("{\"op\":\"addresses\"}", 18, &text);
            agent.assign(text.data, text.length);
            text_free(&text);
            if (agent.find("\"name\":\"v0\",\"mac\":\"02:11:22:33:44:55\",\"up\":true") != std::string::npos)
                break;
            usleep(10000);
        }
        ProcessResult ip = runProcess({ "ip", "-j", "addr", "show" }, "", base);
        report(agent + ip.out);
    }
    close(pipeFds[1]);
    std::string result;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        result.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status;
    waitpid(child, &status, 0);
    if (result.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << "no private network namespace with veth and bridge links here: " << result;
    const char* compare = R"(
import json, sys
agent_line, ip_text = sys.stdin.read().split("\n", 1)
agent = json.loads(agent_line)["interfaces"]
expected = []
for link in json.loads(ip_text):
    if "LOOPBACK" in link["flags"]:
        continue
    entry = {"name": link["ifname"]}
    if link.get("link_type") == "ether":
        entry["mac"] = link["address"].lower()
    entry["up"] = "UP" in link["flags"] and link["operstate"] == "UP"
    entry["addresses"] = [{"family": a["family"], "address": a["local"], "prefix": a["prefixlen"]}
        for a in link["addr_info"] if a["family"] in ("inet", "inet6")]
    expected.append(entry)
assert agent == expected, (agent, expected)
names = [i["name"] for i in agent]
assert names == ["v1", "v0", "b0"] or names == ["v0", "v1", "b0"], names
print("ok")
)";
    ProcessResult python = runProcess({ "python3", "-c", compare }, result, base);
    EXPECT_EQ(python.out, "ok\n") << python.err << result;
}

}
