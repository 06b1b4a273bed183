#pragma once

// What the control benchmarks share: a bare echo server that answers one request line with canned
// bytes, and a raw client that reads a reply's bytes without decoding them.
#include "Platform/Sockets/UnixSocket.h"
#include "QuillmoorKit/Control/ControlSocketServer.h"

#include <atomic>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace qm::bench {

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

// Sends the request line and reads the reply's bytes up to its line break into a reused buffer,
// decoding nothing, so that only the server's own cost differs between servers. Gives the bytes
// read; with `copy`, they are kept there too.
inline size_t rawRoundTrip(const std::filesystem::path& socket, const std::string& request, std::vector<char>& buffer,
    std::string* copy = nullptr)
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
        if (copy)
            copy->append(buffer.data(), size_t(n));
        if (buffer[size_t(n) - 1] == '\n')
            break;
    }
    return total;
}

}
