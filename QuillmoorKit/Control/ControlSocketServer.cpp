#include "QuillmoorKit/Control/ControlSocketServer.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Sockets/UnixSocket.h"
#include "QuillmoorKit/Control/ControlSocketClient.h"
#include "QuillmoorKit/Control/ControlSocketError.h"
#include "QuillmoorKit/Control/ControlSocketPath.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <list>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace qm {

// What connection threads need. They hold this, never the server, so a stopped server is not
// kept alive by work still in flight.
//
// Workers accept connections themselves and serve what they accepted on the same thread, so a
// request crosses no thread on its way in. A worker that takes the last waiting place starts
// another before serving, so every connection is served at once up to `maxConnections`; workers
// beyond the last waiting one end after a while without connections. When all places are taken,
// the connection that has waited longest for its request gives its place up: a client that sends
// its line as it connects is never the one, and a crowd of idle peers can't keep it out.
struct ControlSocketServer::Shared {
    Shared(LineHandler handler, double timeout)
        : handler(std::move(handler))
        , timeout(timeout)
    {
    }

    LineHandler handler;
    double timeout;

    std::mutex lock;
    std::condition_variable changed;
    int listener = -1;
    // A stop or a restart starts a new generation; workers of an older one end.
    uint64_t generation = 0;
    bool stopping = true;
    // Workers of this generation inside accept(): the listener stays open until none is.
    size_t accepting = 0;
    // Connections accepted and not yet closed, of every generation.
    size_t open = 0;
    // Worker threads, of every generation: one more than the connections they may serve, so that
    // one can take the next connection while every place is taken.
    size_t workers = 0;
    // The connections still reading their request, oldest first; each closes only once it is
    // out of this list, so a descriptor here is always the connection's own.
    struct Reading {
        int fd;
        bool evicted = false;
        // Ended as the server stopped, before its request had begun to arrive.
        bool idle = false;
    };
    std::list<Reading> reading;
    size_t evictedReading = 0;
};

namespace {

    // No byte of a request has come, or none that the reading hasn't taken yet.
    bool nothingWaiting(int fd)
    {
        char byte;
        return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }

    // Ends a connection's reading; it closes once out of the reading list. Called with the lock held.
    void endIdle(ControlSocketServer::Shared::Reading& reading)
    {
        reading.idle = true;
        ::shutdown(reading.fd, SHUT_RDWR);
    }

    // Only the request's reading gives up its place to a newer connection.
    std::optional<std::string> readRequest(ControlSocketServer::Shared& shared, int fd)
    {
        using Clock = std::chrono::steady_clock;
        // One deadline for the whole line: the socket's time-out alone holds for each receive.
        auto deadline
            = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(shared.timeout));
        std::list<ControlSocketServer::Shared::Reading>::iterator entry;
        {
            std::lock_guard guard(shared.lock);
            // Accepted just before the server stopped: an idle one holds up nobody's quit.
            if (shared.stopping && nothingWaiting(fd))
                return std::nullopt;
            entry = shared.reading.insert(shared.reading.end(), { fd });
        }
        std::optional<UnixSocket::Line> request;
        try {
            request = UnixSocket::readLineWithEnd(fd, ControlSocketServer::lineLimit, deadline);
        } catch (const SocketError&) {
        }
        std::lock_guard guard(shared.lock);
        if (entry->evicted) {
            // A line that came whole before the eviction cut the stream is a request like any
            // other: its peer is answered, never left to guess whether it was taken.
            if (request && !request->whole)
                request.reset();
            --shared.evictedReading;
            shared.changed.notify_all();
        }
        if (entry->idle)
            request.reset();
        shared.reading.erase(entry);
        if (!request)
            return std::nullopt;
        return std::move(request->text);
    }

    void serve(const std::shared_ptr<ControlSocketServer::Shared>& shared, FileDescriptor connection)
    {
        int fd = connection.get();
        UnixSocket::setTimeouts(fd, shared->timeout);
        // Checked before a single byte is read.
        auto peer = UnixSocket::peerUser(fd);
        if (!peer || *peer != ::getuid())
            return;
        auto request = readRequest(*shared, fd);
        if (!request || request->empty())
            return;
        std::shared_ptr<const std::string> reply;
        try {
            reply = shared->handler(std::move(*request));
        } catch (...) {
            return;
        }
        if (!reply)
            return;
        try {
            // The handler may take long (a start waits for its VM); the reply's own time begins now.
            UnixSocket::setTimeouts(fd, shared->timeout);
            UnixSocket::writeAll(fd, *reply,
                std::chrono::steady_clock::now()
                    + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(shared->timeout)));
        } catch (const SocketError&) {
        }
    }

    // Ends the oldest connection still reading its request, unless one already ended that way
    // has yet to leave. Called with the lock held.
    void evictOldestReader(ControlSocketServer::Shared& shared)
    {
        if (shared.evictedReading > 0)
            return;
        for (auto& reading : shared.reading) {
            if (reading.evicted)
                continue;
            reading.evicted = true;
            ++shared.evictedReading;
            // Wakes its receive, which reads what has come and then the end of the stream; the
            // way out stays open for the answer to a line that had come whole.
            ::shutdown(reading.fd, SHUT_RD);
            return;
        }
    }

    constexpr auto idleWorkerLifetime = std::chrono::seconds(30);
    constexpr auto acceptBackOff = std::chrono::milliseconds(100);

    bool isCurrent(const ControlSocketServer::Shared& shared, uint64_t generation)
    {
        return !shared.stopping && shared.generation == generation;
    }

    void work(std::shared_ptr<ControlSocketServer::Shared> shared, uint64_t generation);

    // Without a thread to be had, the connections wait in the listener's queue for a worker
    // that finishes.
    // Called with the lock held.
    void startWorker(const std::shared_ptr<ControlSocketServer::Shared>& shared, uint64_t generation)
    {
        if (shared->workers > ControlSocketServer::maxConnections)
            return;
        try {
            std::thread(work, shared, generation).detach();
            ++shared->workers;
        } catch (const std::system_error&) {
        }
    }

    void work(std::shared_ptr<ControlSocketServer::Shared> shared, uint64_t generation)
    {
        std::unique_lock guard(shared->lock);
        // Left with the lock held, before `guard` lets it go.
        struct Leaving {
            ControlSocketServer::Shared& shared;
            ~Leaving() { --shared.workers; }
        } leaving { *shared };
        while (isCurrent(*shared, generation)) {
            int listener = shared->listener;
            ++shared->accepting;
            guard.unlock();
            int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            int error = errno;
            guard.lock();
            --shared->accepting;
            shared->changed.notify_all();
            if (fd >= 0) {
                FileDescriptor connection(fd);
                while (shared->open >= ControlSocketServer::maxConnections && isCurrent(*shared, generation)) {
                    evictOldestReader(*shared);
                    shared->changed.wait(guard);
                }
                if (!isCurrent(*shared, generation))
                    return;
                ++shared->open;
                if (shared->accepting == 0)
                    startWorker(shared, generation);
                guard.unlock();
                serve(shared, std::move(connection));
                guard.lock();
                --shared->open;
                shared->changed.notify_all();
                continue;
            }
            if (error == EINTR || error == ECONNABORTED)
                continue;
            // The listener's receive time-out: idle for a while, so end unless this is the last
            // worker waiting.
            if (error == EAGAIN || error == EWOULDBLOCK) {
                if (shared->accepting > 0)
                    return;
                continue;
            }
            // Out of descriptors or memory the listener stays readable: back off instead of spinning.
            shared->changed.wait_for(guard, acceptBackOff, [&] { return !isCurrent(*shared, generation); });
        }
    }

}

ControlSocketServer::ControlSocketServer(std::filesystem::path path, Handler handler, double timeout)
    : ControlSocketServer(
        std::move(path),
        [handler = std::move(handler)](std::string request) {
            auto reply = handler(std::move(request));
            reply += '\n';
            return std::make_shared<const std::string>(std::move(reply));
        },
        timeout)
{
}

ControlSocketServer::ControlSocketServer(std::filesystem::path path, LineHandler handler, double timeout)
    : m_path(std::move(path))
    , m_shared(std::make_shared<Shared>(std::move(handler), timeout))
{
}

ControlSocketServer::~ControlSocketServer()
{
    stop();
}

bool ControlSocketServer::isListening() const
{
    std::lock_guard guard(m_lock);
    return m_listener >= 0;
}

void ControlSocketServer::start()
{
    std::lock_guard guard(m_lock);
    if (m_listener >= 0)
        return;
    ControlSocketDirectory::prepare(m_path.parent_path(), ::getuid());

    struct stat existing { };
    if (::lstat(m_path.c_str(), &existing) == 0) {
        // A live socket belongs to another instance; a dead one is a leftover of ours.
        if (ControlSocketClient::probe(m_path))
            throw ControlSocketError(ControlSocketErrorKind::inUse);
        ::unlink(m_path.c_str());
    }

    FileDescriptor listener;
    try {
        listener = UnixSocket::create();
    } catch (const SocketError& error) {
        throw ControlSocketError::system("socket", error.code());
    }
    if (m_path.string().size() > ControlSocketPath::maxLength)
        throw ControlSocketError(ControlSocketErrorKind::pathTooLong);
    try {
        UnixSocket::bind(listener.get(), m_path.string());
    } catch (const SocketError& error) {
        throw ControlSocketError::system("bind", error.code());
    }
    if (::chmod(m_path.c_str(), 0600) != 0)
        throw ControlSocketError::system("chmod", errno);
    try {
        UnixSocket::listen(listener.get(), backlog);
    } catch (const SocketError& error) {
        throw ControlSocketError::system("listen", error.code());
    }
    UnixSocket::setTimeouts(listener.get(), double(idleWorkerLifetime.count()));

    uint64_t generation;
    {
        std::lock_guard sharedGuard(m_shared->lock);
        m_shared->listener = listener.get();
        m_shared->stopping = false;
        generation = ++m_shared->generation;
    }
    try {
        std::lock_guard sharedGuard(m_shared->lock);
        std::thread(work, m_shared, generation).detach();
        ++m_shared->workers;
    } catch (const std::system_error& error) {
        std::lock_guard sharedGuard(m_shared->lock);
        m_shared->stopping = true;
        m_shared->listener = -1;
        throw ControlSocketError::system("thread", error.code().value());
    }
    m_listener = listener.release();
}

void ControlSocketServer::stop()
{
    int listener;
    {
        std::lock_guard guard(m_lock);
        if (m_listener < 0)
            return;
        listener = std::exchange(m_listener, -1);
    }
    {
        std::lock_guard guard(m_shared->lock);
        m_shared->stopping = true;
        m_shared->listener = -1;
        ++m_shared->generation;
        // A connection with nothing waiting to be read (no request yet, or one stalled half-way)
        // has nothing to answer: it ends now rather than at its time-out, and a drain doesn't
        // wait for it. One whose request is arriving goes on.
        for (auto& reading : m_shared->reading)
            if (!reading.evicted && !reading.idle && nothingWaiting(reading.fd))
                endIdle(reading);
    }
    // Wakes every worker blocked in accept(), which then fails; none may be left in it when the
    // descriptor is closed and its number handed out again.
    ::shutdown(listener, SHUT_RDWR);
    {
        std::unique_lock guard(m_shared->lock);
        m_shared->changed.notify_all();
        m_shared->changed.wait(guard, [&] { return m_shared->accepting == 0; });
    }
    ::close(listener);
    ::unlink(m_path.c_str());
}

bool ControlSocketServer::drain(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock guard(m_shared->lock);
    return m_shared->changed.wait_until(guard, deadline, [&] { return m_shared->open == 0; });
}

}
