// Round trips of a `list` request answered with 500 VMs: our control socket server against a
// bare echo server of the same shape (one line in, the same reply bytes out, one connection per
// request). Both are driven by the same client, which decodes every reply.
#include "Platform/Sockets/UnixSocket.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Control/ControlCodec.h"
#include "QuillmoorKit/Control/ControlSocketClient.h"
#include "QuillmoorKit/Control/ControlSocketServer.h"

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

double requestsPerSecond(const std::filesystem::path& socket, int rounds)
{
    ControlRequest list = ControlRequest::make(ControlCommand::list);
    for (int i = 0; i < 20; ++i)
        ControlSocketClient::send(list, socket);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        if (ControlSocketClient::send(list, socket).vms->size() != 500)
            std::abort();
    }
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return rounds / elapsed.count();
}

}

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::atoi(argv[1]) : 1000;
    TemporaryFolder folder;
    ControlResponse response = listResponse(500);
    std::string encoded = ControlCodec::encode(response);

    double echo;
    {
        EchoServer server(folder.path() / "echo.sock", encoded);
        echo = requestsPerSecond(folder.path() / "echo.sock", rounds);
    }
    ControlSocketServer ours(folder.path() / "Control/control.sock", [&](std::string line) {
        ControlRequest request = ControlCodec::decodeRequest(line);
        if (request.command != ControlCommand::list)
            return ControlCodec::encode(ControlResponse::failure("Unexpected."));
        return ControlCodec::encode(response);
    });
    ours.start();
    double served = requestsPerSecond(ours.path(), rounds);

    std::printf("list round trip, 500 VMs, reply %zu bytes, %d requests\n", encoded.size(), rounds);
    std::printf("  echo server:    %8.0f requests/s\n", echo);
    std::printf("  control server: %8.0f requests/s\n", served);
    std::printf("  echo / control: %8.2fx (goal at most 1.50x)\n", echo / served);
    return 0;
}
