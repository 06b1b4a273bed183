/*
 * Runs the probe against real listeners on this machine: scripted loopback servers for what is
 * said first, and SSH, VNC and Remote Desktop programs for whole runs, whose results are also
 * passed through the report. Each server class picks its port and starts listening in its
 * constructor and shuts down in its destructor, so it must stay in scope while its port is probed.
 * Tests check that a server is ready before relying on it. Ports expected to refuse come from
 * closedPort, and the names and addresses used keep the traffic local.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Sockets/LoopbackPort.h"
#include "Platform/Testing/MainQueuePump.h"
#include "Platform/Testing/PeerProgram.h"
#include "Platform/Testing/SSHServer.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/RemoteMachines/RemoteConnectionProbe.h"
#include "QuillmoorKit/RemoteMachines/RemoteMachine.h"
#include "QuillmoorKit/RemoteMachines/ScreenSharing.h"

#include <arpa/inet.h>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace qm;
using namespace std::chrono_literals;
using Greeting = PortCheck::Greeting;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Makes a real connection and drops it without reading, so on a server that takes one client it
// uses that client up.
bool accepts(int64_t port)
{
    return RemoteConnectionProbe::checkPort("127.0.0.1", AF_INET, port, false).isOpen();
}

// Tries every 50 ms for up to ten seconds. It gives up early once the process has exited, for
// instance because its port was taken.
bool waitUntilAccepting(int64_t port, const std::shared_ptr<ChildProcess>& process)
{
    for (auto deadline = Clock::now() + 10s; Clock::now() < deadline && process->isRunning();
         std::this_thread::sleep_for(50ms)) {
        if (accepts(port))
            return true;
    }
    return false;
}

// A loopback server for one client: it sends its chunks, a pause between each, and then hangs up
// or holds the connection until it is destroyed.
class LoopbackServer {
public:
    // Binding and listening happen here, before the thread starts. A client can therefore connect
    // as soon as the constructor returns, even if accept hasn't been called yet; the kernel queues
    // it.
    LoopbackServer(std::vector<std::string> chunks, bool hangUp)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        // The port is left at zero, so the system picks a free one, and getsockname writes the
        // choice back into the same address.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_listener, 4) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("listen failed");
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this, chunks = std::move(chunks), hangUp] {
            // Called once, so later connections are queued but never served. It fails when the
            // destructor shuts the listener down before any client came, and the thread then ends.
            int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            // The pause keeps two chunks from being merged, so the reader gets them in separate
            // receives and has to join them itself.
            for (size_t i = 0; i < chunks.size(); ++i) {
                if (i > 0)
                    std::this_thread::sleep_for(300ms);
                ::send(client, chunks[i].data(), chunks[i].size(), MSG_NOSIGNAL);
            }
            if (!hangUp) {
                // Keeps the client's descriptor open without sending, which is what a silent
                // server looks like from outside.
                std::unique_lock hold(m_lock);
                m_stop.wait(hold, [this] { return m_stopping; });
            }
            ::close(client);
        });
    }
    ~LoopbackServer()
    {
        {
            // The flag is set under the lock, so the thread can't test it, miss the notification
            // and then sleep for good.
            std::lock_guard hold(m_lock);
            m_stopping = true;
        }
        // The thread is blocked in one of two places: this wakes the wait, and the shutdown after
        // it wakes accept. Both must come before the join, and the listener is closed only after
        // it, when the thread no longer uses the descriptor.
        m_stop.notify_all();
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }
    int64_t port() const { return m_port; }

private:
    int m_listener = -1;
    int64_t m_port = 0;
    std::mutex m_lock;
    std::condition_variable m_stop;
    bool m_stopping = false;
    std::thread m_thread;
};

// QEMU's own VNC server on the first free display from 5910 on.
class VNCServer {
public:
    VNCServer()
    {
        // Display n listens on port 5900 + n, so display 10 is port 5910. A port that already
        // answers belongs to someone else and is skipped, since a probe would reach that server
        // instead.
        for (int display = 10; display < 60 && !m_ready; ++display) {
            if (accepts(5900 + display))
                continue;
            m_process = PeerProgram::start({ "qemu-system-x86_64", "-machine", "none", "-nodefaults", "-display",
                "none", "-S", "-vnc", "127.0.0.1:" + std::to_string(display) });
            m_port = 5900 + display;
            m_ready = waitUntilAccepting(m_port, m_process);
            // A process that never answered is ended before the next display is tried, so at most
            // one is left running.
            if (!m_ready) {
                m_process->kill();
                m_process->waitForExit();
            }
        }
    }
    ~VNCServer()
    {
        if (m_process && m_process->isRunning()) {
            m_process->kill();
            m_process->waitForExit();
        }
    }
    bool ready() const { return m_ready; }
    int64_t port() const { return m_port; }

private:
    std::shared_ptr<ChildProcess> m_process;
    int64_t m_port = 0;
    bool m_ready = false;
};

// Debian's xrdp on a loopback port with a configuration of its own; no session manager is
// needed, since a probe never goes past the connection.
class XRDPServer {
public:
    XRDPServer()
    {
        // Returning here leaves the process null, which is how installed() tells a missing program
        // from one that failed to start.
        if (!PeerProgram::exists("xrdp"))
            return;
        m_port = freeLoopbackPort().value_or(0);
        auto config = m_folder.path() / "xrdp.ini";
        // The log goes into the temporary folder, where log() picks it up to explain a failed
        // start.
        FileIO::writeAtomically(config,
            "[Globals]\nini_version=1\nfork=false\nport=tcp://.:" + std::to_string(m_port)
                + "\nsecurity_layer=negotiate\ncertificate=\nkey_file=\n\n[Logging]\nLogFile="
                + (m_folder.path() / "xrdp.log").string()
                + "\nLogLevel=INFO\nEnableSyslog=false\n\n[Channels]\n\n[Xorg]\nname=Xorg\nlib=libxup.so\n"
                  "username=ask\npassword=ask\nip=127.0.0.1\nport=-1\ncode=20\n",
            0600);
        m_process = PeerProgram::start({ "xrdp", "--nodaemon", "--config", config.string() });
        m_ready = waitUntilAccepting(m_port, m_process);
    }
    ~XRDPServer()
    {
        if (m_process && m_process->isRunning()) {
            m_process->terminate();
            m_process->waitForExit();
        }
    }
    bool installed() const { return m_process != nullptr; }
    bool ready() const { return m_ready; }
    int64_t port() const { return m_port; }
    std::string log() const
    {
        // The server may have stopped before writing a log. The text only goes with a failure
        // message, so an empty one will do.
        try {
            return FileIO::read(m_folder.path() / "xrdp.log");
        } catch (const std::exception&) {
            return {};
        }
    }

private:
    // Declared before the process and so destroyed after it; the destructor has also ended the
    // server by then, so its files outlive it.
    TemporaryFolder m_folder;
    std::shared_ptr<ChildProcess> m_process;
    int64_t m_port = 0;
    bool m_ready = false;
};

// Sets only what each probe needs. The Remote Desktop and VNC ports keep their defaults, and tests
// that use them set them afterwards.
RemoteMachine probeMachine(RemoteOS os, std::string host, int64_t port)
{
    RemoteMachine value;
    value.name = "Loopback";
    value.host = std::move(host);
    value.port = port;
    value.os = os;
    value.user = "ann";
    return value;
}

// Nothing is left listening on the port, so a connection to it is refused at once instead of
// timing out.
int64_t closedPort()
{
    return freeLoopbackPort().value();
}

}

TEST(RemoteConnectionProbe, ReadsWhatLoopbackServersSayFirst)
{
    // No line feed, and longer than one receive. The first receive brings 256 bytes, which passes
    // the limit of 255 and ends the reading, so 256 characters are expected below, not 255 or 300.
    std::string longLine(300, 'x');
    struct Case {
        std::string name;
        std::vector<std::string> chunks;
        bool hangUp;
        Greeting greeting;
        // How long reading may take at most.
        std::chrono::milliseconds within;
    };
    // In "lines before" the first chunk has its line feed at index 8 of 12 bytes, so more text
    // follows it and reading goes on; the second chunk, 300 ms later, brings the SSH line. "blank
    // line" ends in its line feed and so answers at once with empty text. The 6 s rows have to sit
    // out the four-second greeting time-out, while the others must finish well before it.
    const std::vector<Case> cases {
        { "CR LF", { "SSH-2.0-OpenSSH_9.6\r\n" }, false, Greeting::line("SSH-2.0-OpenSSH_9.6"), 2s },
        { "lines before", { "Welcome\r\nto ", "here\r\n\r\nSSH-2.0-late\r\n" }, false, Greeting::line("SSH-2.0-late"),
            2s },
        { "not SSH", { "HTTP/1.1 400 Bad Request\r\n" }, false, Greeting::line("HTTP/1.1 400 Bad Request"), 2s },
        { "blank line", { " \r\n" }, false, Greeting::line(""), 2s },
        { "silent", {}, false, Greeting::silent(), 6s },
        { "hangs up", {}, true, Greeting::closed(), 2s },
        { "partial, then hangs up", { "SSH-2.0-cut" }, true, Greeting::line("SSH-2.0-cut"), 2s },
        { "partial, then silent", { "SSH-2.0-slow" }, false, Greeting::line("SSH-2.0-slow"), 6s },
        { "too long", { longLine }, false, Greeting::line(std::string(256, 'x')), 2s },
    };
    // All at once: the silent ones each wait out the greeting time-out.
    std::vector<std::future<std::pair<Greeting, Clock::duration>>> reads;
    // Held by pointer because each server's thread keeps its address, so the object must not move
    // when the vector grows. They stay alive until all reads are in; destroying one would hang up
    // on its client.
    std::vector<std::unique_ptr<LoopbackServer>> servers;
    for (const Case& c : cases) {
        servers.push_back(std::make_unique<LoopbackServer>(c.chunks, c.hangUp));
        reads.push_back(std::async(std::launch::async, [port = servers.back()->port()] {
            auto start = Clock::now();
            PortCheck check = RemoteConnectionProbe::checkPort("127.0.0.1", AF_INET, port, true);
            EXPECT_TRUE(check.isOpen());
            return std::pair(check.greeting, Clock::now() - start);
        }));
    }
    // Results are collected in table order, but each duration was measured on its own thread, so
    // waiting for an earlier case doesn't lengthen a later one.
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        auto [greeting, took] = reads[i].get();
        EXPECT_EQ(greeting, cases[i].greeting);
        EXPECT_LT(took, cases[i].within);
        if (greeting.kind == Greeting::Kind::silent) {
            // A little under the four-second time-out, since poll waits in whole milliseconds and
            // may end slightly early.
            EXPECT_GE(took, 3900ms);
        }
    }
}

TEST(RemoteConnectionProbe, ReachesARealSSHServer)
{
    SSHServer server;
    ASSERT_TRUE(server.ready());
    // "localhost" has IPv6 and IPv4 addresses here; the first IPv4 one is tested.
    RemoteMachine linux = probeMachine(RemoteOS::other, "localhost", server.port());
    // This system type has no Remote Desktop, and no VNC port was set, so SSH is the only port
    // tried and the report has a single line.
    ConnectionProbeResult result = RemoteConnectionProbe::run(linux);
    EXPECT_EQ(result.resolution, ConnectionProbeResult::Resolution::resolved("127.0.0.1"));
    ASSERT_TRUE(result.ssh && result.ssh->isOpen());
    EXPECT_EQ(result.ssh->greeting.kind, Greeting::Kind::line);
    EXPECT_TRUE(result.ssh->greeting.text.starts_with("SSH-2.0-OpenSSH_")) << result.ssh->greeting.text;
    EXPECT_GT(result.ssh->latency, 0);
    EXPECT_EQ(result.remoteDesktop, std::nullopt);
    EXPECT_EQ(result.screenSharing, std::nullopt);

    ConnectionReport report = ConnectionReporter::report(linux, result);
    ASSERT_EQ(report.lines.size(), 1u);
    EXPECT_EQ(report.lines[0].tone, ConnectionReport::Tone::success);
    EXPECT_TRUE(report.lines[0].text.starts_with("Reached OpenSSH ")) << report.lines[0].text;
    EXPECT_TRUE(report.lines[0].text.ends_with(" ms.")) << report.lines[0].text;
    // The machine was entered as another system, so this finding doesn't come from its settings.
    EXPECT_EQ(report.detectedOS, RemoteOS::linux);

    // The same through a task on a main queue, as the application awaits it.
    MainQueue queue;
    // The task resumes on this queue, so the queue has to be pumped or the task would never
    // finish. Twenty seconds is more than the probe's own limits add up to.
    MainQueuePump pump(queue);
    auto task = RemoteConnectionProbe::probe(linux);
    task.start(queue);
    ASSERT_TRUE(pump.runUntil([&] { return task.isDone(); }, 20s));
    // Only the greeting is compared, since the latency differs from run to run.
    EXPECT_EQ(task.result().ssh->greeting, result.ssh->greeting);
}

TEST(RemoteConnectionProbe, TestsThePortsEachSystemOffers)
{
    VNCServer vnc;
    ASSERT_TRUE(vnc.ready());
    // SSH is pointed here in the first three set-ups, so its refusal is quick and shows that one
    // port's failure doesn't hide another's answer.
    int64_t closed = closedPort();

    // Linux with a VNC port: SSH refused, Screen Sharing answering and never read.
    RemoteMachine linux = probeMachine(RemoteOS::linux, "127.0.0.1", closed);
    linux.vncPort = vnc.port();
    ConnectionProbeResult result = RemoteConnectionProbe::run(linux);
    EXPECT_EQ(result.ssh, PortCheck::refused());
    EXPECT_EQ(result.remoteDesktop, std::nullopt);
    ASSERT_TRUE(result.screenSharing && result.screenSharing->isOpen());
    EXPECT_EQ(result.screenSharing->greeting, Greeting::notRead());
    auto report = ConnectionReporter::report(linux, result);
    ASSERT_EQ(report.lines.size(), 2u);
    EXPECT_EQ(report.lines[1].text, "Screen Sharing (VNC) is answering on port " + std::to_string(vnc.port()) + ".");

    // Windows: Remote Desktop on its port, no Screen Sharing whatever its VNC port.
    RemoteMachine windows = probeMachine(RemoteOS::windows, "127.0.0.1", closed);
    // Both ports lead to the VNC server. That is enough for Remote Desktop to count as answering,
    // because only the connection is tested and nothing is read.
    windows.rdpPort = vnc.port();
    windows.vncPort = vnc.port();
    result = RemoteConnectionProbe::run(windows);
    ASSERT_TRUE(result.remoteDesktop && result.remoteDesktop->isOpen());
    EXPECT_EQ(result.remoteDesktop->greeting, Greeting::notRead());
    EXPECT_EQ(result.screenSharing, std::nullopt);

    // macOS without a VNC port is tried on 5900; Linux without one isn't tried.
    RemoteMachine mac = probeMachine(RemoteOS::macOS, "127.0.0.1", closed);
    // Only that the port was tried is checked, because whether anything listens on 5900 depends on
    // the machine running the test.
    EXPECT_TRUE(RemoteConnectionProbe::run(mac).screenSharing.has_value());
    EXPECT_EQ(
        RemoteConnectionProbe::run(probeMachine(RemoteOS::linux, "127.0.0.1", closed)).screenSharing, std::nullopt);

    // SSH's port pointed at the VNC server: it answers, but not with SSH.
    RemoteMachine wrongPort = probeMachine(RemoteOS::linux, "127.0.0.1", vnc.port());
    // The VNC server speaks first and ends its version line with a line feed, so the probe takes
    // that lone line as the answer without waiting out the time-out.
    report = ConnectionReporter::report(wrongPort, RemoteConnectionProbe::run(wrongPort));
    ASSERT_EQ(report.lines.size(), 1u);
    EXPECT_EQ(report.lines[0].text,
        "Port " + std::to_string(vnc.port()) + " answered, but not with SSH (“RFB 003.008”). Is this the right port?");
}

// A Windows machine whose Remote Desktop answers (a real xrdp) while its SSH is off.
TEST(RemoteConnectionProbe, ReachesARealRemoteDesktopServer)
{
    XRDPServer xrdp;
    // Locally a missing program skips the test, but on the build server it fails, so the coverage
    // can't vanish unnoticed.
    if (!xrdp.installed()) {
        if (std::getenv("CI"))
            FAIL() << "xrdp isn't installed; scripts/bootstrap installs it";
        GTEST_SKIP() << "xrdp isn't installed (Debian's xrdp package)";
    }
    ASSERT_TRUE(xrdp.ready()) << xrdp.log();
    int64_t closed = closedPort();
    RemoteMachine windows = probeMachine(RemoteOS::windows, "127.0.0.1", closed);
    windows.rdpPort = xrdp.port();
    ConnectionProbeResult result = RemoteConnectionProbe::run(windows);
    EXPECT_EQ(result.ssh, PortCheck::refused());
    ASSERT_TRUE(result.remoteDesktop && result.remoteDesktop->isOpen());
    EXPECT_EQ(result.remoteDesktop->greeting, Greeting::notRead());
    ConnectionReport report = ConnectionReporter::report(windows, result);
    ASSERT_EQ(report.lines.size(), 2u);
    EXPECT_EQ(report.lines[0].tone, ConnectionReport::Tone::failure);
    EXPECT_EQ(report.lines[1],
        (ConnectionReport::Line { ConnectionReport::Tone::success,
            "Remote Desktop is answering on port " + std::to_string(xrdp.port()) + "." }));

    // An RDP server waits for the client to speak first: on SSH's port it is silent.
    RemoteMachine wrongPort = probeMachine(RemoteOS::linux, "127.0.0.1", xrdp.port());
    // This run takes the full greeting time-out, about four seconds, because the connection stays
    // open with nothing sent.
    result = RemoteConnectionProbe::run(wrongPort);
    ASSERT_TRUE(result.ssh && result.ssh->isOpen());
    EXPECT_EQ(result.ssh->greeting, Greeting::silent());
    report = ConnectionReporter::report(wrongPort, result);
    ASSERT_EQ(report.lines.size(), 1u);
    EXPECT_EQ(report.lines[0].tone, ConnectionReport::Tone::warning) << report.lines[0].text;
}

TEST(RemoteConnectionProbe, TellsClosedPortsAndUnknownNamesApart)
{
    int64_t closed = closedPort();
    // An IPv6 address has no IPv4 entry, so this takes the second pass of the family search and
    // then connects over IPv6.
    ConnectionProbeResult result = RemoteConnectionProbe::run(probeMachine(RemoteOS::linux, "::1", closed));
    EXPECT_EQ(result.resolution, ConnectionProbeResult::Resolution::resolved("::1"));
    EXPECT_EQ(result.ssh, PortCheck::refused());

    // A name the resolver refuses by itself, so no query leaves this machine.
    result = RemoteConnectionProbe::run(probeMachine(RemoteOS::macOS, "no such host.invalid", 22));
    // Port 22 was set, yet no port has a result: a failed look-up ends the run before any
    // connection.
    EXPECT_EQ(result, (ConnectionProbeResult { ConnectionProbeResult::Resolution::notFound(), {}, {}, {} }));

    EXPECT_EQ(RemoteConnectionProbe::checkPort("not an address", AF_INET, 22, false), PortCheck::failed("bad address"));
    // A valid address, but not of the family asked for, so it is refused just like text that is no
    // address.
    EXPECT_EQ(RemoteConnectionProbe::checkPort("::1", AF_INET, 22, false), PortCheck::failed("bad address"));

    // A port past 65535 must not wrap around onto a listening one.
    LoopbackServer listening({ "SSH-2.0-OpenSSH_9.2\r\n" }, false);
    // Proves that the port is live, so the rejections below can't come from a dead server. It uses
    // the server's one client, which is fine because the range test returns before connecting.
    ASSERT_TRUE(accepts(listening.port()));
    // Adding 65536 gives the same port modulo 65536, so without the range test the first value
    // could reach the listener. Zero and a negative number cover the lower bound.
    for (int64_t port : { listening.port() + 65536, int64_t(0), int64_t(-22) }) {
        EXPECT_EQ(RemoteConnectionProbe::checkPort("127.0.0.1", AF_INET, port, false),
            PortCheck::failed("port " + std::to_string(port) + " isn't from 1 to 65535"));
    }

    EXPECT_EQ(PortCheck::fromErrno(EHOSTUNREACH), PortCheck::noRoute());
    EXPECT_EQ(PortCheck::fromErrno(ETIMEDOUT), PortCheck::timedOut());
    // An error number without a kind of its own keeps the system's text.
    EXPECT_EQ(PortCheck::fromErrno(EACCES), PortCheck::failed("Permission denied"));
}

TEST(RemoteConnectionProbe, GivesUpOnSlowWorkWithoutWaitingForIt)
{
    auto start = Clock::now();
    // The work takes ten times the time-out. Its thread sleeps on after the fallback is returned
    // and then stores its value in state it shares, not in this frame.
    int value = RemoteConnectionProbe::withTimeout(100ms, -1, [] {
        std::this_thread::sleep_for(1s);
        return 1;
    });
    EXPECT_EQ(value, -1);
    // Under the full second the work takes, so a version that waited for the work would fail here.
    EXPECT_LT(Clock::now() - start, 900ms);
    // Work that finishes first gives its own value, without waiting for the five seconds to pass.
    EXPECT_EQ(RemoteConnectionProbe::withTimeout(5s, -1, [] { return 7; }), 7);
}
