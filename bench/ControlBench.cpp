// Round trips of a `list` request answered with 500 VMs: our control socket server against a
// bare echo server of the same shape (one line in, the same reply bytes out, one connection per
// request), in interleaved rounds. Both are driven by the same raw client, which reads the reply's
// bytes without decoding them, so the server's own cost shows.
//   ControlBench [requests per round] [rounds]
#include "Platform/Sockets/UnixSocket.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Control/ControlCodec.h"
#include "QuillmoorKit/Control/ControlSocketServer.h"
#include "bench/BenchSupport.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

using namespace qm;

namespace {

ControlResponse listResponse(size_t count)
{
    ControlResponse response;
    response.ok = true;
    response.vms = std::vector<VMSummary> {};
    for (size_t i = 0; i < count; ++i) {
        VMSummary summary;
        summary.id = UUID::random();
        summary.name = "Ubuntu Server " + std::to_string(i);
        summary.os = "linux";
        summary.osVersion = "24.04";
        summary.state = i % 3 ? "stopped" : "running";
        summary.cpus = 4;
        summary.memoryMB = 8192;
        summary.diskGB = 64;
        summary.path = "/home/someone/.local/share/Quillmoor/Library/Ubuntu Server " + std::to_string(i) + ".quillmoor";
        response.vms->push_back(summary);
    }
    return response;
}

// Accepts, reads one line, writes the canned reply, closes: nothing else.
class EchoServer {
public:
    EchoServer(const std::filesystem::path& path, std::string reply)
        : m_reply(std::move(reply) + "\n")
    {
        m_listener = UnixSocket::create();
        UnixSocket::bind(m_listener.get(), path.string());
        UnixSocket::listen(m_listener.get(), 16);
        m_thread = std::thread([this] {
            while (!m_stop) {
                pollfd fd { m_listener.get(), POLLIN, 0 };
                if (::poll(&fd, 1, 100) <= 0)
                    continue;
                FileDescriptor connection(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
                if (!connection.isOpen())
                    continue;
                try {
                    UnixSocket::readLine(connection.get(), ControlSocketServer::lineLimit);
                    UnixSocket::writeAll(connection.get(), m_reply);
                } catch (const SocketError&) {
                }
            }
        });
    }
    ~EchoServer()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    std::string m_reply;
    FileDescriptor m_listener;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

// The raw client: sends the request line and reads the reply's bytes up to its line break into a
// reused buffer, decoding nothing, so that only the server's own cost differs between the sides.
size_t rawRoundTrip(const std::filesystem::path& socket, const std::string& request, std::vector<char>& buffer)
{
    FileDescriptor fd = UnixSocket::create();
    UnixSocket::connect(fd.get(), socket.string());
    UnixSocket::writeAll(fd.get(), request);
    size_t total = 0;
    for (;;) {
        const ssize_t n = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
        if (n <= 0)
            break;
        total += size_t(n);
        if (buffer[size_t(n) - 1] == '\n')
            break;
    }
    return total;
}

}

int main(int argc, char** argv)
{
    const int requests = argc > 1 ? std::atoi(argv[1]) : 300;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    TemporaryFolder folder;
    ControlResponse response = listResponse(500);
    const std::string encoded = ControlCodec::encode(response);
    const std::string request = ControlCodec::encode(ControlRequest::make(ControlCommand::list)) + "\n";

    EchoServer echo(folder.path() / "echo.sock", encoded);
    ControlSocketServer ours(folder.path() / "Control/control.sock", [&](std::string line) {
        ControlRequest decoded = ControlCodec::decodeRequest(line);
        if (decoded.command != ControlCommand::list)
            return ControlCodec::encode(ControlResponse::failure("Unexpected."));
        return ControlCodec::encode(response);
    });
    ours.start();

    std::vector<char> buffer(1 << 20);
    size_t oursBytes = 0, echoBytes = 0;
    const auto result = bench::comparePair(
        rounds,
        [&] {
            for (int i = 0; i < requests; ++i)
                oursBytes = rawRoundTrip(ours.path(), request, buffer);
        },
        [&] {
            for (int i = 0; i < requests; ++i)
                echoBytes = rawRoundTrip(folder.path() / "echo.sock", request, buffer);
        });
    bench::require(oursBytes == echoBytes && echoBytes == encoded.size() + 1, "both servers send the same reply");
    // Whether the client's own decoding would matter: what one decode of the reply costs.
    const double decodeSeconds = bench::secondsOf([&] {
        for (int i = 0; i < requests; ++i)
            bench::require(ControlCodec::decodeResponse(encoded).vms->size() == 500, "decode");
    });

    std::printf(
        "list of 500 VMs, reply %zu bytes, %d requests a side and round, raw client\n", encoded.size(), requests);
    bench::report("list round trip", "echo server", result, 0, rounds);
    std::printf("  cost of the reply ours/echo %.2fx (goal at most 2x); per request ours %.3f ms, echo %.3f ms\n",
        1 / result.ratio, result.oursSeconds * 1e3 / requests, result.peerSeconds * 1e3 / requests);
    std::printf("  a client decoding the reply would add %.3f ms per request\n", decodeSeconds * 1e3 / requests);
    return 0;
}
