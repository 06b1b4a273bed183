/*
 * Carries a byte stream over one descriptor. A reader thread polls it and hands each chunk to
 * consume, a serial queue sends what queueWrite is given, and the main queue runs the closing
 * steps. Thread and queue hold only weak references and take a strong one for each piece of work,
 * so waiting doesn't keep the connection alive. m_lock guards m_isClosed and m_source, and start
 * needs an object already owned by a shared_ptr.
 */
#include "QuillmoorKit/GuestIntegration/StreamConnection.h"

#include <cerrno>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace qm {

// The read "source": a thread waiting on the socket and on a wake-up descriptor that ends it.
struct StreamConnection::Reader {
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::thread thread;

    ~Reader()
    {
        if (thread.joinable()) {
            // The last reference can be let go on the reader thread itself, and a thread can't
            // join itself.
            if (thread.get_id() == std::this_thread::get_id())
                thread.detach();
            else
                thread.join();
        }
        if (wake >= 0)
            ::close(wake);
    }
    void cancel() const
    {
        // An eventfd takes exactly eight bytes. Nothing reads the count back, so the descriptor
        // stays readable and the wake-up isn't lost if the thread isn't polling yet.
        uint64_t one = 1;
        [[maybe_unused]] auto ignored = ::write(wake, &one, sizeof one);
    }
};

StreamConnection::StreamConnection(int fd, std::function<void()> closeHandler, MainQueue& main, Setup setup)
    : m_fd(fd)
    , m_closeHandler(std::move(closeHandler))
    , m_main(main)
    , m_setup(setup)
    , m_writeQueue(std::make_shared<SerialQueue>(setup.writeQueueName))
{
}

StreamConnection::~StreamConnection()
{
    std::shared_ptr<Reader> source;
    {
        std::lock_guard lock(m_lock);
        source = std::move(m_source);
    }
    if (source)
        source->cancel();
    // The last reference may be dropped by a write task. The queue is then passed to the main
    // queue, so that it isn't destroyed from inside its own work.
    if (m_writeQueue->isCurrent())
        m_main.async([queue = std::move(m_writeQueue)] {});
}

void StreamConnection::start()
{
    auto reader = std::make_shared<Reader>();
    {
        std::lock_guard lock(m_lock);
        if (m_isClosed)
            return;
        m_source = reader;
    }
    std::weak_ptr<StreamConnection> weak = shared_from_this();
    int fd = m_fd;
    int wake = reader->wake;
    const char* threadName = m_setup.readThreadName;
    reader->thread = std::thread([weak, fd, wake, threadName] {
        ::pthread_setname_np(::pthread_self(), threadName);
        pollfd entries[2] = { { fd, POLLIN, 0 }, { wake, POLLIN, 0 } };
        for (;;) {
            entries[0].revents = entries[1].revents = 0;
            if (::poll(entries, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            // Checked before the socket, so a cancel wins even when data is waiting.
            if (entries[1].revents)
                return;
            auto strong = weak.lock();
            if (!strong)
                return;
            bool more = strong->readAvailable();
            // Must come before the expired() check, which could never be true while this reference
            // is held.
            strong.reset();
            // The owner may have let go meanwhile, and the object ended here.
            if (!more || weak.expired())
                return;
        }
    });
}

bool StreamConnection::readAvailable()
{
    // On the heap: a whole chunk may be large.
    std::string chunk(m_setup.chunkSize, '\0');
    ssize_t count = ::read(m_fd, chunk.data(), chunk.size());
    if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return true;
    // A count of 0 is the end of the stream. consume can also end the connection by returning
    // false.
    if (count <= 0 || !consume(std::string_view(chunk.data(), size_t(count)))) {
        close();
        return false;
    }
    return true;
}

void StreamConnection::queueWrite(std::string bytes)
{
    if (isClosed())
        return;
    std::weak_ptr<StreamConnection> weak = shared_from_this();
    m_writeQueue->async([weak, bytes = std::move(bytes)] {
        auto strong = weak.lock();
        if (!strong)
            return;
        // Asked again, because the connection may have closed while the bytes were queued.
        if (!strong->isClosed() && !strong->writeAll(bytes))
            strong->close();
    });
}

bool StreamConnection::writeAll(const std::string& bytes)
{
    // send may take only a part: if 4 of 10 bytes go out, the next round offers 6 from offset 4.
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL: a vanished peer is an error here, not a signal.
        ssize_t written = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        // send works only on sockets; other descriptors, such as pipes, fall back to write.
        if (written < 0 && errno == ENOTSOCK)
            written = ::write(m_fd, bytes.data() + done, bytes.size() - done);
        if (written > 0) {
            done += size_t(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A full non-blocking socket: wait until it drains rather than spin.
            pollfd entry { m_fd, POLLOUT, 0 };
            if (::poll(&entry, 1, -1) < 0 && errno != EINTR)
                return false;
            if (isClosed())
                return false;
        } else {
            // A write of nothing would loop forever.
            return false;
        }
    }
    return true;
}

bool StreamConnection::isClosed() const
{
    std::lock_guard lock(m_lock);
    return m_isClosed;
}

void StreamConnection::close()
{
    std::shared_ptr<Reader> source;
    {
        std::lock_guard lock(m_lock);
        if (m_isClosed)
            return;
        // Set under the lock, so of several callers only one gets to queue the closing steps.
        m_isClosed = true;
        source = std::move(m_source);
    }
    if (source)
        source->cancel();
    std::weak_ptr<StreamConnection> weak = weak_from_this();
    // The handler is copied into the task and runs even if the connection is gone by then; onClose
    // needs the object still alive.
    m_main.async([weak, handler = m_closeHandler, source = std::move(source)] {
        // The reader has been told to stop; it must be gone before the descriptor is.
        if (source && source->thread.joinable() && source->thread.get_id() != std::this_thread::get_id())
            source->thread.join();
        if (handler)
            handler();
        if (auto strong = weak.lock()) {
            // Emptied before the call, so onClose runs at most once.
            if (auto closed = std::exchange(strong->onClose, nullptr))
                closed();
            strong->dropDeliveryHandlers();
        }
    });
}

}
