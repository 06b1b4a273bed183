#pragma once

#include "Platform/Core/Error.h"
#include "Platform/Core/FileIO.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace qm {

enum class SocketErrorKind {
    system, // a call failed; call() and code() say which and why
    timedOut, // a receive or send time-out elapsed
    pathTooLong, // the path doesn't fit a Unix socket address
};

class SocketError : public KindedError<SocketErrorKind> {
public:
    SocketError(SocketErrorKind kind, std::string call = {}, int code = 0);
    const std::string& call() const noexcept { return m_call; }
    int code() const noexcept { return m_code; }

private:
    std::string m_call;
    int m_code;
};

// Unix-domain stream sockets. Sends never raise SIGPIPE; a closed peer is an EPIPE failure.
namespace UnixSocket {

    // Longest path (in bytes) that fits an address with its terminating zero on Linux.
    inline constexpr size_t maxPathBytes = 107;

    // A new stream socket (close-on-exec). Fails with system("socket").
    FileDescriptor create();

    // Fail with pathTooLong before touching anything when the path doesn't fit; else system("bind"/"connect").
    void bind(int fd, std::string_view path);
    void connect(int fd, std::string_view path);
    void listen(int fd, int backlog);

    void setNonBlocking(int fd, bool on);

    // Receive and send time-outs, whole seconds plus the fraction as microseconds.
    void setTimeouts(int fd, double seconds);

    // The user id of the process on the other end, from the kernel's credentials for the connection.
    std::optional<uid_t> peerUser(int fd);

    // Reads up to the first newline (dropped, with anything after it) or the peer's end of stream.
    // Stops without error once `limit` bytes or more are gathered, so the result is at most
    // limit + 65,535 bytes. Fails with timedOut when the receive time-out elapses, else system("recv").
    std::string readLine(int fd, size_t limit);

    // Sends every byte. Fails with timedOut when the send time-out elapses, else system("send").
    void writeAll(int fd, std::string_view bytes);

    // The same with one deadline for the whole line or the whole send, so that a peer trickling
    // bytes can't stretch them without end: each receive or send waits at most until then. The
    // socket's own time-out must not be longer than what is left when they begin, as it is used
    // for the first receive or send.
    using Deadline = std::chrono::steady_clock::time_point;
    std::string readLine(int fd, size_t limit, Deadline deadline);
    void writeAll(int fd, std::string_view bytes, Deadline deadline);

    // A line as read, and whether a newline ended it rather than the end of the stream or the limit.
    struct Line {
        std::string text;
        bool whole = false;
    };
    Line readLineWithEnd(int fd, size_t limit);
    Line readLineWithEnd(int fd, size_t limit, Deadline deadline);

}

}
