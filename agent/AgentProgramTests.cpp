#include "Platform/Testing/TemporaryFolder.h"
#include "agent/AgentProgram.h"
#include "agent/AgentTesting.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>

// Needs sockaddr from <sys/socket.h> first.
#include <linux/vm_sockets.h>
#include <sys/un.h>

using namespace qm::agent;
using namespace qm::agent::testing;

namespace {

const std::string usage = "usage: quillmoor-agent [--port N] [--config PATH] [--stdio] [--dry-run] [--verbose]\n"
                          "       quillmoor-agent --version\n"
                          "Answers the Quillmoor app over virtio-vsock (default port 18499). See "
                          "/etc/quillmoor-agent.conf.\n";

TEST(AgentProgram, CommandLinesEndOrSetTheSettings)
{
    qm::TemporaryFolder folder;
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        { { "--version" }, 0, "quillmoor-agent 1.0.0 (protocol 1)\n", "" },
        { { "--version", "--bogus" }, 0, "quillmoor-agent 1.0.0 (protocol 1)\n", "" },
        { { "--bogus", "--version" }, 64, "", usage },
        { { "--help" }, 0, usage, "" },
        { { "--config", "/elsewhere.conf", "-h" }, 0, usage, "" },
        { { "--VERSION" }, 64, "", usage },
        { { "--port" }, 64, "", usage },
        { { "--config" }, 64, "", usage },
        { { "--port", "0" }, 64, "", usage },
        { { "--port", "4294967296" }, 64, "", usage },
        { { "--port", "18499x" }, 64, "", usage },
        { { "--stdio", "--dry-run", "--verbose", "--port", "0x4843", "--config", "/dev/null" }, 0, "", "" },
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments { QUILLMOOR_AGENT_BINARY };
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        ProcessResult result = runProcess(arguments, "", folder.path().string());
        std::string shown = c.arguments.empty() ? "" : c.arguments[0];
        EXPECT_EQ(result.status, c.status) << shown;
        EXPECT_EQ(result.out, c.out) << shown;
        EXPECT_EQ(result.err, c.err) << shown;
    }
}

TEST(AgentProgram, ArgumentsFillTheSettings)
{
    reset_settings();
    const char* arguments[]
        = { "quillmoor-agent", "--port", "0x4843", "--port", "6000", "--config", "/a", "--config", "/b", "--dry-run" };
    EXPECT_EQ(parse_arguments(10, const_cast<char**>(arguments)), keep_running);
    EXPECT_EQ(settings.port, 6000u);
    EXPECT_EQ(settings.port_given, 1);
    EXPECT_STREQ(settings.config_path, "/b");
    EXPECT_EQ(settings.dry_run, 1);
    EXPECT_EQ(settings.verbose, 0);
    EXPECT_EQ(settings.stdio, 0);
    reset_settings();
}

// A Unix listener that tells the loop whichever context identifier the test queued for the next peer.
struct UnixListener {
    UnixListener(const std::string& path)
    {
        listener.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener.fd, 4);
        listener.accept_connection = [](agent_listener* self, uint32_t* cid) {
            auto* queued = static_cast<std::deque<uint32_t>*>(self->context);
            int fd = accept4(self->fd, nullptr, nullptr, SOCK_CLOEXEC);
            *cid = queued->front();
            queued->pop_front();
            return fd;
        };
        listener.context = &cids;
    }
    ~UnixListener() { close(listener.fd); }

    int connect(uint32_t cid)
    {
        cids.push_back(cid);
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        return fd;
    }

    agent_listener listener;
    sockaddr_un address = {};
    std::deque<uint32_t> cids;
};

std::string receive(int fd)
{
    char buffer[4096];
    ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0)
        return std::string(buffer, static_cast<size_t>(n));
    return n == 0 || errno != EAGAIN ? "<closed>" : "";
}

TEST(AgentProgram, PollLoopServesOnlyTheHostAndTheNewestConnection)
{
    reset_settings();
    signal(SIGPIPE, SIG_IGN);
    qm::TemporaryFolder folder;
    UnixListener unix((folder.path() / "agent.sock").string());
    LogCapture log;
    char line[line_capacity];
    agent_client client = { -1, -1, line, 0, 0 };

    int stranger = unix.connect(3);
    ASSERT_EQ(poll_once(&unix.listener, &client), 0);
    EXPECT_EQ(client.input_fd, -1);
    EXPECT_EQ(log.text(), "quillmoor-agent: refused a connection from CID 3\n");
    EXPECT_EQ(receive(stranger), "<closed>");

    int first = unix.connect(host_cid);
    ASSERT_EQ(poll_once(&unix.listener, &client), 0);
    ASSERT_GE(client.input_fd, 0);
    ASSERT_EQ(write(first, "{\"id\":1,\"op\":\"ping\"}\n{\"id\":2,", 29), 29);
    ASSERT_EQ(poll_once(&unix.listener, &client), 0);
    EXPECT_EQ(receive(first), "{\"id\":1,\"ok\":true}\n");
    EXPECT_EQ(client.length, 8u);

    // The replacement arrives while the first client has a request waiting: that request is never answered.
    ASSERT_EQ(write(first, "\"op\":\"ping\"}\n", 13), 13);
    int second = unix.connect(host_cid);
    ASSERT_EQ(poll_once(&unix.listener, &client), 0);
    EXPECT_EQ(receive(first), "<closed>");
    EXPECT_EQ(client.length, 0u);
    ASSERT_EQ(write(second, "\"op\":\"ping\"}\n{\"id\":3,\"op\":\"ping\"}\n", 34), 34);
    ASSERT_EQ(poll_once(&unix.listener, &client), 0);
    EXPECT_EQ(receive(second), "{\"id\":null,\"ok\":false,\"error\":\"malformed request\"}\n{\"id\":3,\"ok\":true}\n");

    close(second);
    ASSERT_EQ(poll_once(&unix.listener, &client), 0);
    EXPECT_EQ(client.input_fd, -1);
    close(first);
    close(stranger);
    reset_settings();
}

// The real program listening on vsock: binding works here even though vsock has no loopback.
TEST(AgentProgram, ListensOnVsockAndRefusesATakenPort)
{
    int probe = socket(AF_VSOCK, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        GTEST_SKIP() << "no vsock on this machine: " << strerror(errno);
    // Find a free port by binding it, then hand it to the agent.
    sockaddr_vm address = {};
    address.svm_family = AF_VSOCK;
    address.svm_cid = VMADDR_CID_ANY;
    address.svm_port = VMADDR_PORT_ANY;
    socklen_t length = sizeof address;
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0
        || getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) < 0) {
        close(probe);
        GTEST_SKIP() << "can't bind vsock here: " << strerror(errno);
    }
    uint32_t port = address.svm_port;
    close(probe);

    qm::TemporaryFolder folder;
    std::string base = folder.path().string();
    std::string config = base + "/agent.conf";
    writeFile(config, "port 5000\n");
    std::string portText = std::to_string(port);
    std::string errPath = base + "/first.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const char* argv[]
        = { QUILLMOOR_AGENT_BINARY, "--config", config.c_str(), "--port", portText.c_str(), "--verbose", nullptr };
    pid_t first;
    ASSERT_EQ(posix_spawn(&first, argv[0], &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    std::string expected = "quillmoor-agent: startup mounts,\"mounts\":[]\n"
                           "quillmoor-agent: version 1.0.0 listening on vsock port "
        + portText + "\n";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (readFile(errPath) != expected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(readFile(errPath), expected);

    ProcessResult second = runProcess({ QUILLMOOR_AGENT_BINARY, "--config", config, "--port", portText }, "", base);
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "quillmoor-agent: can't listen on vsock port " + portText + ": Address already in use\n");

    kill(first, SIGTERM);
    int status;
    waitpid(first, &status, 0);
}

// The real program over standard input and output, its replies read by Python's JSON parser.
TEST(AgentProgram, StdioRepliesAreCompactJsonInRequestOrder)
{
    qm::TemporaryFolder folder;
    if (!havePython(folder.path().string()))
        GTEST_SKIP() << "python3 is not installed";
    std::string base = folder.path().string();
    std::string requests = R"({"id":1,"op":"hello"}
{"id":-9223372036854775808,"op":"ping"}
{"id":9223372036854775807,"op":"addresses"}
{"op":"nap","id":4}

{"id":5,"op":"remount"}
{"id":6,"op":"set-time","epochMs":1577836800000}
{"id":7,"op":"shutdown"}
{"op":"ping"
)";
    ProcessResult agent = runProcess(
        { QUILLMOOR_AGENT_BINARY, "--stdio", "--dry-run", "--config", base + "/none.conf" }, requests, base);
    EXPECT_EQ(agent.status, 0);
    EXPECT_EQ(agent.err,
        "quillmoor-agent: dry run: settimeofday(1577836800000 ms)\n"
        "quillmoor-agent: dry run: systemctl poweroff (then shutdown -h now, then poweroff)\n");

    const char* check = R"(
import json, os, subprocess, sys
lines = sys.stdin.buffer.read().split(b"\n")
assert lines[-1] == b"", "replies end with a newline"
replies = [json.loads(line, object_pairs_hook=lambda pairs: [list(p) for p in pairs]) for line in lines[:-1]]
for line in lines[:-1]:
    assert json.dumps(json.loads(line), separators=(",", ":"), ensure_ascii=False).encode() == line, line
keys = [[k for k, _ in r] for r in replies]
ids = [dict(r)["id"] for r in replies]
assert ids == [1, -9223372036854775808, 9223372036854775807, 4, 5, 6, 7, None], ids
assert keys[0] == ["id", "ok", "agent", "protocol", "hostname", "os", "kernel", "arch"], keys[0]
hello = dict(replies[0])
uname = os.uname()
assert (hello["hostname"], hello["kernel"], hello["arch"]) == (uname.nodename, uname.release, uname.machine), hello
pretty = ""
for path in ("/etc/os-release", "/usr/lib/os-release"):
    try:
        for l in open(path, encoding="utf-8"):
            if l.startswith("PRETTY_NAME="):
                pretty = l[12:].rstrip("\r\n").strip("\"'")
                break
    except OSError:
        pass
    if pretty:
        break
assert hello["os"] == pretty, (hello["os"], pretty)
assert keys[2] == ["id", "ok", "interfaces"], keys[2]
for interface in dict(replies[2])["interfaces"]:
    k = [key for key, _ in interface]
    assert k in (["name", "mac", "up", "addresses"], ["name", "up", "addresses"]), k
    assert dict(interface)["name"] != "lo"
assert replies[3] == [["id", 4], ["ok", False], ["error", "unknown op"]], replies[3]
assert replies[4] == [["id", 5], ["ok", True], ["mounts", []]], replies[4]
assert keys[5] == ["id", "ok", "offsetMs", "adjusted"] and dict(replies[5])["adjusted"] is True, replies[5]
assert replies[6] == [["id", 7], ["ok", True]], replies[6]
assert replies[7] == [["id", None], ["ok", False], ["error", "malformed request"]], replies[7]
print("ok")
)";
    ProcessResult python = runProcess({ "python3", "-c", check }, agent.out, base);
    EXPECT_EQ(python.status, 0) << python.err << agent.out;
    EXPECT_EQ(python.out, "ok\n");

    ProcessResult empty = runProcess({ QUILLMOOR_AGENT_BINARY, "--stdio" }, "", base);
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err, "");
}

// Random requests from Python's JSON writer, plus mangled copies: the agent must call a line
// malformed exactly when Python's strict parser does.
TEST(AgentProgram, AgreesWithPythonOnWhichLinesAreRequests)
{
    qm::TemporaryFolder folder;
    if (!havePython(folder.path().string()))
        GTEST_SKIP() << "python3 is not installed";
    std::string base = folder.path().string();
    std::string script = base + "/differential.py";
    writeFile(script, R"(
import json, random, subprocess, sys
random.seed(20261217)
def leaf():
    return random.choice([None, True, False, random.randint(-10**15, 10**15), round(random.uniform(-1e6, 1e6), 3),
        "".join(random.choice("ab\"\\/\t\n\x01\u00e9\u20ac") for _ in range(random.randint(0, 6)))])
def value(depth):
    if depth < 4 and random.random() < 0.3:
        return [value(depth + 1) for _ in range(random.randint(0, 3))]
    if depth < 4 and random.random() < 0.3:
        return {leaf_key(): value(depth + 1) for _ in range(random.randint(0, 3))}
    return leaf()
def leaf_key():
    return random.choice(["x", "host", "é", "a\"b", "id2", "opx"])
def request():
    members = [(leaf_key(), value(0)) for _ in range(random.randint(0, 3))]
    if random.random() < 0.8:
        members.append(("op", random.choice(["ping", "nap", "", 5, None, "ping"])))
    if random.random() < 0.7:
        members.append(("id", random.choice([random.randint(-2**63, 2**63 - 1), 1.5, "7", None])))
    random.shuffle(members)
    return "{" + ",".join(json.dumps(k) + random.choice([":", " : "]) + json.dumps(v, ensure_ascii=random.random() < 0.5)
        for k, v in members) + "}"
def mangle(text):
    i = random.randrange(len(text) + 1)
    return random.choice([text[:i] + text[i + 1:], text[:i] + random.choice(",:{}[]\"\\ x0-.e") + text[i:], text[:i]])
def no_constants(name):
    raise ValueError(name)
def checked(pairs):
    # Our reader checks every number, even those of members that a later duplicate replaces.
    if not all(numbers(v) for _, v in pairs):
        raise ValueError("number out of range")
    return dict(pairs)
def numbers(v):
    if isinstance(v, bool) or v is None or isinstance(v, str):
        return True
    if isinstance(v, int):
        return -2**63 <= v < 2**63
    if isinstance(v, float):
        return abs(v) <= 9.2e18
    if isinstance(v, list):
        return all(numbers(x) for x in v)
    return all(numbers(x) for x in v.values())
def expect(line):
    try:
        parsed = json.loads(line, object_pairs_hook=checked, parse_constant=no_constants)
    except ValueError:
        return {"id": None, "ok": False, "error": "malformed request"}
    if not isinstance(parsed, dict) or line.lstrip(" \t\r\n")[:1] != "{":
        return {"id": None, "ok": False, "error": "malformed request"}
    ident = parsed.get("id")
    ident = ident if isinstance(ident, int) and not isinstance(ident, bool) else None
    op = parsed.get("op")
    if not isinstance(op, str) or op == "":
        return {"id": ident, "ok": False, "error": "missing op"}
    if op != "ping":
        return {"id": ident, "ok": False, "error": "unknown op"}
    return {"id": ident, "ok": True}
lines = []
for _ in range(2000):
    text = request()
    if random.random() < 0.5:
        text = mangle(text)
    # Our reader allows leading zeros and long numbers differently; leave those to the tables.
    if any(t in text for t in ("-0", ":0", " 0", "[0", ",0")) or "\n" in text or text.strip(" \t\r") == "":
        continue
    lines.append(text)
agent = subprocess.run([sys.argv[1], "--stdio", "--config", "/nonexistent.conf"], input="\n".join(lines).encode() + b"\n",
    capture_output=True)
replies = agent.stdout.decode().split("\n")[:-1]
assert len(replies) == len(lines), (len(replies), len(lines))
wrong = [(l, r) for l, r in zip(lines, replies) if json.loads(r) != expect(l)]
assert not wrong, wrong[:5]
print(len(lines))
)");
    ProcessResult python = runProcess({ "python3", script, QUILLMOOR_AGENT_BINARY }, "", base);
    EXPECT_EQ(python.status, 0) << python.err;
}

// Both static programs are what the tools disc needs: statically linked, for the right machine.
TEST(AgentProgram, ProgramsAreStaticForTheirMachines)
{
    if (!haveProgram("file"))
        GTEST_SKIP() << "file is not installed";
    qm::TemporaryFolder folder;
    const std::vector<std::pair<std::string, std::string>> programs { { QUILLMOOR_AGENT_X86_64_BINARY, "x86-64" },
        { QUILLMOOR_AGENT_AARCH64_BINARY, "ARM aarch64" } };
    for (const auto& [path, machine] : programs) {
        ProcessResult result = runProcess({ "file", "-b", path }, "", folder.path().string());
        EXPECT_NE(result.out.find("ELF 64-bit LSB executable, " + machine), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("statically linked"), std::string::npos) << result.out;
    }
}

}

// A virtio console port stands in as a pseudo-terminal in raw mode: the test holds the host's end.
TEST(AgentProgram, ServesAPortUntilTheHostGoesAway)
{
    reset_settings();
    signal(SIGPIPE, SIG_IGN);
    int host = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(host, 0);
    ASSERT_EQ(grantpt(host), 0);
    ASSERT_EQ(unlockpt(host), 0);
    std::string port = ptsname(host);
    // Held open so the host's end reads nothing but the agent's reply before the agent opens the port.
    int guest = open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw {};
    tcgetattr(guest, &raw);
    cfmakeraw(&raw);
    tcsetattr(guest, TCSANOW, &raw);
    char line[line_capacity];
    agent_client client = { -1, -1, line, 0, 0 };
    int served = -2;
    std::thread agent([&] { served = serve_port_once(port.c_str(), &client); });
    ASSERT_EQ(write(host, "{\"id\":7,\"op\":\"ping\"}\n", 21), 21);
    std::string reply;
    char buffer[256];
    while (reply.find('\n') == std::string::npos) {
        ssize_t n = read(host, buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        reply.append(buffer, size_t(n));
    }
    EXPECT_EQ(reply, "{\"id\":7,\"ok\":true}\n");
    // The host leaving ends this round; the port is let go, ready to be opened again.
    close(host);
    agent.join();
    close(guest);
    EXPECT_EQ(served, 0);
    EXPECT_EQ(client.input_fd, -1);

    EXPECT_EQ(serve_port_once("/dev/virtio-ports/no-such-port", &client), -1);
}
