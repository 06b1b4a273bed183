/*
 * Wraps the system calls for Unix-domain stream sockets; fail turns a failed call and its errno
 * into a SocketError. The readers all end in receiveLine and the writers in sendAll, with or
 * without a deadline. Without one, the socket's own time-outs, as set by setTimeouts, bound each
 * single recv or send. With one, receiveLine sets the receive time-out to the time left before
 * each recv after the first, while sendAll sends without blocking and waits in waitUntilWritable.
 * Functions that take a raw descriptor leave it open, even when they throw.
 */
#include "Platform/Sockets/UnixSocket.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <utility>

namespace qm {

// Only a system error uses call and code: "send" with EPIPE gives "send failed: Broken pipe."
static std::string describe(SocketErrorKind kind, const std::string& call, int code)
{
    switch (kind) {
    case SocketErrorKind::timedOut:
        return "The socket timed out.";
    case SocketErrorKind::pathTooLong:
        return "The socket path is too long.";
    case SocketErrorKind::system:
        break;
    }
    return call + " failed: " + std::strerror(code) + ".";
}

// The base is initialised before the members, so describe reads call before std::move takes its
// contents.
SocketError::SocketError(SocketErrorKind kind, std::string call, int code)
    : KindedError(kind, describe(kind, call, code))
    , m_call(std::move(call))
    , m_code(code)
{
}

namespace UnixSocket {

    namespace {

        struct Address {
            sockaddr_un storage {};
            socklen_t length = 0;
        };

        // A zero byte inside the path is refused with the same error as excess length, since a
        // pathname address ends at its first zero.
        Address makeAddress(std::string_view path)
        {
            if (path.size() > maxPathBytes || path.find('\0') != std::string_view::npos)
                throw SocketError(SocketErrorKind::pathTooLong);
            Address address;
            address.storage.sun_family = AF_UNIX;
            std::memcpy(address.storage.sun_path, path.data(), path.size());
            // Family field, path and terminating zero, which the zeroed storage supplies: on Linux
            // a 6-byte path gives 2 + 6 + 1 = 9.
            address.length = socklen_t(offsetof(sockaddr_un, sun_path) + path.size() + 1);
            return address;
        }

        // Callers pass errno by value, so it is captured before building the exception can change
        // it.
        [[noreturn]] void fail(const char* call, int code)
        {
            throw SocketError(SocketErrorKind::system, call, code);
        }

    }

    FileDescriptor create()
    {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            fail("socket", errno);
        return FileDescriptor(fd);
    }

    void bind(int fd, std::string_view path)
    {
        Address address = makeAddress(path);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0)
            fail("bind", errno);
    }

    void connect(int fd, std::string_view path)
    {
        Address address = makeAddress(path);
        while (::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
            if (errno != EINTR)
                fail("connect", errno);
        }
    }

    void listen(int fd, int backlog)
    {
        if (::listen(fd, backlog) != 0)
            fail("listen", errno);
    }

    void setNonBlocking(int fd, bool on)
    {
        // F_SETFL replaces all the status flags, so the current ones are read first and only
        // O_NONBLOCK changes.
        int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0)
            return;
        ::fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
    }

    void setTimeouts(int fd, double seconds)
    {
        // NaN, infinity and negative values become 0, which the kernel takes as no time-out at
        // all.
        if (!std::isfinite(seconds) || seconds < 0)
            seconds = 0;
        // Beyond a day nobody is waiting; also keeps the conversion in range.
        seconds = std::min(seconds, 86400.0 * 365);
        timeval value {};
        // The cast drops the fraction, which the next step turns into microseconds: 2.5 gives 2
        // and 500,000.
        value.tv_sec = time_t(seconds);
        value.tv_usec = suseconds_t((seconds - double(value.tv_sec)) * 1'000'000);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
    }

    std::optional<uid_t> peerUser(int fd)
    {
        ucred credentials {};
        socklen_t length = sizeof credentials;
        // The length must match too, so that a uid is never taken from a partly filled structure.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials)
            return std::nullopt;
        return credentials.uid;
    }

    namespace {

        // What is left until the deadline as one socket time-out; a time-out of zero would wait
        // for ever, so none left is a time-out at once.
        void waitAtMostUntil(int fd, int option, std::optional<Deadline> deadline)
        {
            if (!deadline)
                return;
            auto left
                = std::chrono::duration_cast<std::chrono::microseconds>(*deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                throw SocketError(SocketErrorKind::timedOut);
            timeval value {};
            // 1,500,000 microseconds left become 1 second and 500,000 microseconds. The option
            // stays set on the socket after the read returns.
            value.tv_sec = time_t(left.count() / 1'000'000);
            value.tv_usec = suseconds_t(left.count() % 1'000'000);
            ::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value);
        }

        void waitUntilWritable(int fd, Deadline deadline)
        {
            for (;;) {
                // Rounded up, so that 0.3 ms left polls for 1 ms instead of counting as expired.
                auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0)
                    throw SocketError(SocketErrorKind::timedOut);
                pollfd watched { fd, POLLOUT, 0 };
                // Capped at one day so the value fits an int; when poll returns 0, the loop works
                // out the time left again and either waits on or throws.
                int ready = ::poll(&watched, 1, int(std::min<int64_t>(left.count(), 86'400'000)));
                // An error or hang-up on the socket also counts as ready; the send that follows
                // then reports it.
                if (ready > 0)
                    return;
                if (ready < 0 && errno != EINTR)
                    fail("poll", errno);
            }
        }

        Line receiveLine(int fd, size_t limit, std::optional<Deadline> deadline)
        {
            constexpr size_t chunk = 65536;
            Line line;
            std::string& result = line.text;
            // A limit of zero returns an empty line without touching the socket, even if data is
            // waiting.
            if (limit == 0)
                return line;
            char buffer[chunk];
            bool first = true;
            // The limit is checked only between receives. With a limit of 3, "hello\n" arriving in
            // one piece still gives "hello" with whole set.
            while (result.size() < limit) {
                // The first pass skips the deadline and relies on the time-out already on the
                // socket; an interrupted first recv counts as that pass.
                if (!std::exchange(first, false))
                    waitAtMostUntil(fd, SO_RCVTIMEO, deadline);
                ssize_t count = ::recv(fd, buffer, chunk, 0);
                if (count < 0) {
                    if (errno == EINTR)
                        continue;
                    if (errno == EAGAIN || errno == EWOULDBLOCK)
                        throw SocketError(SocketErrorKind::timedOut);
                    fail("recv", errno);
                }
                // The peer has closed its end: what was gathered so far is returned with whole
                // still false.
                if (count == 0)
                    break;
                // Bytes after the newline have already left the socket, so dropping them loses
                // them for the next read: "one\ntwo\n" received at once yields only "one".
                const char* newline = static_cast<const char*>(std::memchr(buffer, '\n', size_t(count)));
                if (newline) {
                    result.append(buffer, size_t(newline - buffer));
                    line.whole = true;
                    break;
                }
                result.append(buffer, size_t(count));
            }
            return line;
        }

        void sendAll(int fd, std::string_view bytes, std::optional<Deadline> deadline)
        {
            // With a deadline every send takes only what fits at once: a blocking one goes on as
            // long as the peer takes a little within each time-out.
            int flags = MSG_NOSIGNAL | (deadline ? MSG_DONTWAIT : 0);
            size_t offset = 0;
            // Empty input sends nothing and succeeds. If a later send throws, the earlier bytes
            // have already gone out and the caller isn't told how many.
            while (offset < bytes.size()) {
                ssize_t count = ::send(fd, bytes.data() + offset, bytes.size() - offset, flags);
                if (count < 0) {
                    if (errno == EINTR)
                        continue;
                    // With a deadline this means the send buffer is full, so wait for room. The
                    // deadline is looked at only here, so a send that never has to wait isn't
                    // checked against it.
                    if ((errno == EAGAIN || errno == EWOULDBLOCK) && deadline) {
                        waitUntilWritable(fd, *deadline);
                        continue;
                    }
                    if (errno == EAGAIN || errno == EWOULDBLOCK)
                        throw SocketError(SocketErrorKind::timedOut);
                    fail("send", errno);
                }
                // A send may take only part: if 60,000 of 100,000 bytes are accepted, the next
                // pass offers the remaining 40,000.
                offset += size_t(count);
            }
        }

    }

    // Drops the whole flag, so a line cut off by the end of the stream looks like a finished one;
    // readLineWithEnd tells them apart.
    std::string readLine(int fd, size_t limit)
    {
        return receiveLine(fd, limit, std::nullopt).text;
    }

    std::string readLine(int fd, size_t limit, Deadline deadline)
    {
        return receiveLine(fd, limit, deadline).text;
    }

    Line readLineWithEnd(int fd, size_t limit)
    {
        return receiveLine(fd, limit, std::nullopt);
    }

    Line readLineWithEnd(int fd, size_t limit, Deadline deadline)
    {
        return receiveLine(fd, limit, deadline);
    }

    void writeAll(int fd, std::string_view bytes)
    {
        sendAll(fd, bytes, std::nullopt);
    }

    void writeAll(int fd, std::string_view bytes, Deadline deadline)
    {
        sendAll(fd, bytes, deadline);
    }

}

}
