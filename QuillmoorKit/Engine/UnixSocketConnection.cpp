/*
 * Wraps a connected Unix-domain socket so that one thread can read while others write and close.
 * Each operation on the descriptor is bracketed by begin and finish, which count it under m_lock.
 * A close that finds operations in flight marks the connection and shuts the socket down, and the
 * last finish releases the descriptor; otherwise close releases it itself. Failures of system
 * calls become UnixSocketError, with a lost peer reported as closed by writes and as the end of
 * the stream by reads.
 */
#include "QuillmoorKit/Engine/UnixSocketConnection.h"

#include "Platform/Sockets/UnixSocket.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>

namespace qm {

UnixSocketError::UnixSocketError(
    UnixSocketErrorKind kind, std::string text, std::string path, std::string operation, int code)
    : KindedError(kind, std::move(text))
    , m_path(std::move(path))
    , m_operation(std::move(operation))
    , m_code(code)
{
}

UnixSocketError UnixSocketError::pathTooLong(std::string path)
{
    // The text has to be built first, because the path is moved away in the next statement.
    std::string text = "The socket path is too long: " + path;
    return UnixSocketError(UnixSocketErrorKind::pathTooLong, std::move(text), std::move(path), {}, 0);
}

UnixSocketError UnixSocketError::system(std::string operation, int code)
{
    std::string text = operation + " failed: " + std::strerror(code);
    return UnixSocketError(UnixSocketErrorKind::system, std::move(text), {}, std::move(operation), code);
}

UnixSocketError UnixSocketError::closed()
{
    return UnixSocketError(UnixSocketErrorKind::closed, "The connection was closed.", {}, {}, 0);
}

std::vector<uint8_t> ByteStream::read(size_t maxLength)
{
    std::vector<uint8_t> bytes(maxLength);
    // Shrinks the vector to what arrived. An empty result means the end of the stream, or that
    // maxLength was 0.
    bytes.resize(read(std::span<uint8_t>(bytes)));
    return bytes;
}

UnixSocketConnection::UnixSocketConnection(int fileDescriptor)
    : m_fd(fileDescriptor)
{
    // Linux has no SO_NOSIGPIPE; every send passes MSG_NOSIGNAL instead.
}

UnixSocketConnection::~UnixSocketConnection()
{
    // Does nothing if the owner already closed the connection.
    close();
}

std::shared_ptr<UnixSocketConnection> UnixSocketConnection::connect(const std::string& path)
{
    // Tighter than the socket layer's own limit, so that a path that works here works on a Mac.
    if (path.size() > maxPathLength)
        throw UnixSocketError::pathTooLong(path);
    try {
        auto fd = UnixSocket::create();
        UnixSocket::connect(fd.get(), path);
        // From here on the connection owns the descriptor and closes it.
        return std::make_shared<UnixSocketConnection>(fd.release());
    } catch (const SocketError& error) {
        if (error.kind() != SocketErrorKind::system)
            throw UnixSocketError::pathTooLong(path);
        throw UnixSocketError::system(error.call(), error.code());
    }
}

std::shared_ptr<UnixSocketConnection> UnixSocketConnection::connect(const std::string& path,
    std::chrono::steady_clock::duration timeout, std::chrono::steady_clock::duration retryInterval,
    const std::function<bool()>& shouldRetry)
{
    // Set once for all attempts. It is checked only after a failure, so even a timeout of 0 makes
    // one attempt, and the last attempt may start up to about one retryInterval late.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        try {
            return connect(path);
        } catch (const UnixSocketError& error) {
            // Only errors that may pass by themselves count: no socket at the path, a full queue,
            // or no listener yet. Others, such as ENOTDIR, end the wait at once.
            bool notYet = error.kind() == UnixSocketErrorKind::system && error.operation() == "connect"
                && (error.code() == ENOENT || error.code() == EAGAIN || error.code() == ECONNREFUSED);
            // An empty shouldRetry means yes. It is asked last, so it runs only after a failure
            // worth retrying and before the deadline.
            if (!notYet || std::chrono::steady_clock::now() >= deadline || (shouldRetry && !shouldRetry()))
                throw;
        }
        std::this_thread::sleep_for(retryInterval);
    }
}

std::pair<std::shared_ptr<UnixSocketConnection>, std::shared_ptr<UnixSocketConnection>> UnixSocketConnection::pair()
{
    int fds[2];
    // SOCK_CLOEXEC keeps both ends from leaking into programs started by exec.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw UnixSocketError::system("socketpair", errno);
    return { std::make_shared<UnixSocketConnection>(fds[0]), std::make_shared<UnixSocketConnection>(fds[1]) };
}

// Registers an operation. While the count is above 0, m_fd keeps its value, so the caller may use
// it without m_lock. Each true must be matched by exactly one finish, or the descriptor is never
// released; after false, finish must not be called.
bool UnixSocketConnection::begin()
{
    std::lock_guard lock(m_lock);
    if (m_fd < 0 || m_closing)
        return false;
    ++m_inFlight;
    return true;
}

void UnixSocketConnection::finish()
{
    int release = -1;
    {
        std::lock_guard lock(m_lock);
        --m_inFlight;
        // Taking the number and leaving -1 happens under the lock, so just one caller gets to
        // close it. The close itself runs after the lock is dropped.
        if (m_inFlight == 0 && m_closing && m_fd >= 0)
            release = std::exchange(m_fd, -1);
    }
    if (release >= 0)
        ::close(release);
}

size_t UnixSocketConnection::read(std::span<uint8_t> buffer)
{
    if (!begin())
        return 0;
    // m_fd cannot change while this operation is in flight.
    int fd = m_fd;
    ssize_t n;
    do {
        n = ::read(fd, buffer.data(), buffer.size());
    } while (n < 0 && errno == EINTR);
    // Saved before finish, whose ::close may change errno. The value means something only if n is
    // negative.
    int code = errno;
    finish();
    if (n >= 0)
        return size_t(n);
    // A reset connection reads as ended, like a 0 from the kernel, so a reader has one way to
    // notice that the peer is gone.
    if (code == EBADF || code == ECONNRESET || code == ENOTCONN)
        return 0;
    throw UnixSocketError::system("read", code);
}

void UnixSocketConnection::write(std::span<const uint8_t> bytes)
{
    // Held over the whole loop, since send may take only part of a block and another writer's
    // bytes could otherwise land in between. It is separate from m_lock so that close can get in
    // while a send blocks.
    std::lock_guard writing(m_writeLock);
    if (!begin())
        throw UnixSocketError::closed();
    int fd = m_fd;
    int code = 0;
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            code = errno;
            break;
        }
        // If send takes 60000 of 102400 bytes, the next round offers the remaining 42400.
        bytes = bytes.subspan(size_t(n));
    }
    finish();
    // EPIPE also comes up when our own close shut the socket down during the send, so both ends of
    // the story give the same error.
    if (code == EPIPE || code == ECONNRESET)
        throw UnixSocketError::closed();
    if (code != 0)
        throw UnixSocketError::system("write", code);
}

void ByteStream::writeWithDescriptor(std::span<const uint8_t>, int)
{
    throw UnixSocketError::system("sendmsg", EOPNOTSUPP);
}

void UnixSocketConnection::writeWithDescriptor(std::span<const uint8_t> bytes, int descriptor)
{
    // On Linux a stream socket needs at least one byte of ordinary data to carry a descriptor.
    if (bytes.empty())
        throw UnixSocketError::system("sendmsg", EINVAL);
    std::lock_guard writing(m_writeLock);
    if (!begin())
        throw UnixSocketError::closed();
    int code = 0;
    for (;;) {
        // iovec has no const form; sendmsg only reads from it.
        iovec part { const_cast<uint8_t*>(bytes.data()), bytes.size() };
        // The buffer holds a cmsghdr, so it needs that type's alignment. CMSG_SPACE includes the
        // trailing padding, while cmsg_len below takes CMSG_LEN, which doesn't.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] {};
        msghdr message {};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // Needs msg_control and msg_controllen to be set already, as it finds the header through
        // them.
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &descriptor, sizeof(int));
        ssize_t n = ::sendmsg(m_fd, &message, MSG_NOSIGNAL);
        // An interrupted call has sent nothing, so building the message again can't pass the
        // descriptor twice.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            code = errno;
        else
            bytes = bytes.subspan(size_t(n));
        break;
    }
    finish();
    if (code == EPIPE || code == ECONNRESET)
        throw UnixSocketError::closed();
    if (code != 0)
        throw UnixSocketError::system("sendmsg", code);
    // The descriptor went with the first byte; the rest is plain.
    if (!bytes.empty())
        write(bytes);
}

void UnixSocketConnection::close() noexcept
{
    int release = -1;
    int wake = -1;
    {
        std::lock_guard lock(m_lock);
        if (m_closing || m_fd < 0)
            return;
        // Set under the lock that begin takes, so no operation can start after this point.
        m_closing = true;
        if (m_inFlight > 0)
            wake = m_fd;
        else
            release = std::exchange(m_fd, -1);
    }
    if (wake >= 0) {
        // The blocked operation returns and the last one to finish closes the descriptor.
        ::shutdown(wake, SHUT_RDWR);
        return;
    }
    ::shutdown(release, SHUT_RDWR);
    ::close(release);
}

}
