#include "QuillmoorKit/Control/ControlSocketServer.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Sockets/UnixSocket.h"
#include "QuillmoorKit/Control/ControlSocketClient.h"
#include "QuillmoorKit/Control/ControlSocketError.h"
#include "QuillmoorKit/Control/ControlSocketPath.h"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

// What connection threads need. They hold this, never the server, so a stopped server is not
// kept alive by work still in flight.
//
// Connections go to idle workers when there are any, else to a new one, so every connection is
// served at once however many are open; workers that stay idle for a while end.
struct ControlSocketServer::Shared {
    Shared(Handler handler, double timeout)
        : handler(std::move(handler))
        , timeout(timeout)
    {
    }

    Handler handler;
    double timeout;

    std::mutex lock;
    std::condition_variable wake;
    std::deque<FileDescriptor> pending;
    size_t idle = 0;
    bool stopping = false;
};

namespace {

    void serve(const std::shared_ptr<ControlSocketServer::Shared>& shared, FileDescriptor connection)
    {
        int fd = connection.get();
        UnixSocket::setNonBlocking(fd, false);
        UnixSocket::setTimeouts(fd, shared->timeout);
        // Checked before a single byte is read.
        auto peer = UnixSocket::peerUser(fd);
        if (!peer || *peer != ::getuid())
            return;
        std::string request;
        try {
            request = UnixSocket::readLine(fd, ControlSocketServer::lineLimit);
        } catch (const SocketError&) {
            return;
        }
        if (request.empty())
            return;
        std::string reply;
        try {
            reply = shared->handler(std::move(request));
        } catch (...) {
            return;
        }
        reply += '\n';
        UnixSocket::setTimeouts(fd, shared->timeout);
        try {
            UnixSocket::writeAll(fd, reply);
        } catch (const SocketError&) {
        }
    }

    constexpr auto idleWorkerLifetime = std::chrono::seconds(30);

    // Each worker keeps its own place in the idle count, so that a stop, a restart or a connection
    // taken by another worker never leaves the count naming workers that aren't waiting.
    void work(std::shared_ptr<ControlSocketServer::Shared> shared)
    {
        std::unique_lock guard(shared->lock);
        for (;;) {
            if (!shared->pending.empty()) {
                FileDescriptor connection = std::move(shared->pending.front());
                shared->pending.pop_front();
                guard.unlock();
                serve(shared, std::move(connection));
                guard.lock();
                continue;
            }
            if (shared->stopping)
                return;
            ++shared->idle;
            bool woken = shared->wake.wait_for(
                guard, idleWorkerLifetime, [&] { return !shared->pending.empty() || shared->stopping; });
            --shared->idle;
            if (!woken)
                return;
        }
    }

    void dispatch(const std::shared_ptr<ControlSocketServer::Shared>& shared, FileDescriptor connection)
    {
        std::lock_guard guard(shared->lock);
        // Each waiting worker takes one of the connections waiting for it.
        bool waitingWorker = shared->idle > shared->pending.size();
        shared->pending.push_back(std::move(connection));
        if (waitingWorker) {
            shared->wake.notify_one();
            return;
        }
        try {
            std::thread(work, shared).detach();
        } catch (const std::system_error&) {
            // No thread to be had: the connection is closed unanswered.
            shared->pending.pop_back();
        }
    }

    bool waitReadable(int listener, int wake, int milliseconds)
    {
        pollfd fds[2] = { { wake, POLLIN, 0 }, { listener, POLLIN, 0 } };
        int count = ::poll(fds, listener >= 0 ? 2 : 1, milliseconds);
        if (count > 0 && (fds[0].revents & POLLIN))
            return false;
        return true;
    }

    // Drains every pending connection per wake-up. When accepting fails for want of descriptors
    // or memory, the listener stays readable, so it backs off instead of spinning.
    void acceptLoop(std::shared_ptr<ControlSocketServer::Shared> shared, int listener, int wake)
    {
        while (waitReadable(listener, wake, -1)) {
            for (;;) {
                int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    dispatch(shared, FileDescriptor(fd));
                    continue;
                }
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK && !waitReadable(-1, wake, 100))
                    return;
                break;
            }
        }
    }

}

ControlSocketServer::ControlSocketServer(std::filesystem::path path, Handler handler, double timeout)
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
    UnixSocket::setNonBlocking(listener.get(), true);

    {
        std::lock_guard sharedGuard(m_shared->lock);
        m_shared->stopping = false;
    }
    FileDescriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.isOpen())
        throw ControlSocketError::system("eventfd", errno);
    m_acceptor = std::thread(acceptLoop, m_shared, listener.get(), wake.get());
    m_listener = listener.release();
    m_wake = wake.release();
}

void ControlSocketServer::stop()
{
    std::thread acceptor;
    int listener, wake;
    {
        std::lock_guard guard(m_lock);
        if (m_listener < 0)
            return;
        acceptor = std::move(m_acceptor);
        listener = std::exchange(m_listener, -1);
        wake = std::exchange(m_wake, -1);
    }
    uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake, &one, sizeof one);
    if (acceptor.joinable())
        acceptor.join();
    {
        std::lock_guard guard(m_shared->lock);
        m_shared->stopping = true;
    }
    m_shared->wake.notify_all();
    ::close(listener);
    ::close(wake);
    ::unlink(m_path.c_str());
}

}
