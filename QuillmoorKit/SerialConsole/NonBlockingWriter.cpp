/*
 * Accepts chunks into a bounded backlog and drains it into a non-blocking descriptor, all on one
 * serial queue, so the state needs no lock. When the descriptor is full, a watcher thread polls it
 * and posts a new flush to the queue once it takes bytes again. Closing drops the backlog, stops
 * the watcher and only then closes the descriptor.
 */
#include "QuillmoorKit/SerialConsole/NonBlockingWriter.h"

#include "Platform/Concurrency/SerialQueue.h"

#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace qm {

// Waits on its own thread until the descriptor takes bytes, then sends one flush to the queue and
// waits to be armed again: the stand-in for a write source that is resumed and suspended.
class WriteWatcher {
public:
    WriteWatcher(int fd, std::function<void()> writable)
        : m_fd(fd)
        , m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
        , m_writable(std::move(writable))
    {
        // Started in the body, when the members that run() uses, some declared after the callback,
        // are all initialized.
        m_thread = std::thread([this] { run(); });
        ::pthread_setname_np(m_thread.native_handle(), "console-watch");
    }
    ~WriteWatcher()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        wake();
        m_thread.join();
        ::close(m_wake);
    }
    void setArmed(bool armed)
    {
        {
            // Changed under the lock so that the thread can't miss it between testing the flags
            // and going to sleep.
            std::lock_guard lock(m_mutex);
            m_armed = armed;
        }
        wake();
    }
    bool isArmed()
    {
        std::lock_guard lock(m_mutex);
        return m_armed;
    }

private:
    void wake()
    {
        // The thread sleeps either on the condition or in poll, so both are signalled.
        m_ready.notify_all();
        uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(m_wake, &one, sizeof one);
    }
    void run()
    {
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                // Polling only while armed matters: a pipe with free space is always writable, and
                // poll would return at once in an endless loop.
                m_ready.wait(lock, [this] { return m_stopping || m_armed; });
                if (m_stopping)
                    return;
            }
            pollfd fds[2] = { { m_fd, POLLOUT, 0 }, { m_wake, POLLIN, 0 } };
            if (::poll(fds, 2, -1) < 0)
                continue;
            if (fds[1].revents & POLLIN) {
                // Resets the eventfd counter; left unread, it would end each later poll
                // immediately.
                uint64_t count = 0;
                [[maybe_unused]] auto read = ::read(m_wake, &count, sizeof count);
            }
            // Errors count as writable, so that the flush runs into the failing write and closes.
            if (fds[0].revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) {
                {
                    std::lock_guard lock(m_mutex);
                    // The writer may have disarmed or begun stopping while poll was waiting.
                    if (!m_armed || m_stopping)
                        continue;
                    // Disarmed before the callback: the flush runs on another thread and may arm
                    // again right away, and clearing the flag afterwards would lose that and
                    // strand the backlog.
                    m_armed = false;
                }
                m_writable();
            }
        }
    }

    int m_fd;
    int m_wake;
    std::function<void()> m_writable;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    bool m_armed = false;
    bool m_stopping = false;
    std::thread m_thread;
};

// Everything below is touched only on the writer's queue.
struct NonBlockingWriter::State : std::enable_shared_from_this<NonBlockingWriter::State> {
    int64_t capacity = 0;
    int fd = -1;
    SerialQueue* queue = nullptr;
    std::string pending;
    std::unique_ptr<WriteWatcher> source;
    bool isClosed = false;
    bool fdClosed = false;

    bool sourceRunning() const { return source && source->isArmed(); }

    void flush()
    {
        while (!pending.empty() && !isClosed) {
            ssize_t written = ::write(fd, pending.data(), pending.size());
            if (written > 0) {
                // A write may take only part: of 10 pending bytes with 4 written, 6 stay in order
                // for the next round.
                pending.erase(0, static_cast<size_t>(written));
                continue;
            }
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                arm();
                return;
            }
            // EPIPE when the reading side has gone, or nothing written.
            closeNow(true);
            return;
        }
        if (!isClosed && source)
            source->setArmed(false);
    }

    void arm()
    {
        if (!source) {
            // Weak, because the state owns the watcher and the watcher owns this callback; a
            // shared pointer would keep both alive forever. A flush that runs after the state is
            // gone does nothing.
            std::weak_ptr<State> weak = shared_from_this();
            SerialQueue* target = queue;
            source = std::make_unique<WriteWatcher>(fd, [weak, target] {
                target->async([weak] {
                    if (auto self = weak.lock())
                        self->flush();
                });
            });
        }
        source->setArmed(true);
    }

    void closeNow(bool markClosed)
    {
        // Either flag means the descriptor is already closed, and closing its number again could
        // hit an unrelated file that reuses it.
        if (isClosed || fdClosed)
            return;
        if (markClosed)
            isClosed = true;
        pending.clear();
        // The watcher stops using the descriptor before it is closed.
        source.reset();
        ::close(fd);
        fdClosed = true;
    }
};

NonBlockingWriter::NonBlockingWriter(int fd, int64_t capacity, std::string label)
    : m_queue(std::make_unique<SerialQueue>(std::move(label)))
    , m_state(std::make_shared<State>())
{
    m_state->capacity = capacity;
    m_state->fd = fd;
    m_state->queue = m_queue.get();
    int flags = ::fcntl(fd, F_GETFL);
    // Adds to the existing flags instead of replacing them.
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    // Linux has no per-descriptor no-SIGPIPE flag: the process ignores SIGPIPE instead, so a
    // vanished reader is an EPIPE failure.
}

NonBlockingWriter::~NonBlockingWriter()
{
    auto state = m_state;
    // Runs behind the writes already queued, so each gets its attempt; what the descriptor didn't
    // take is discarded. The watcher is joined here too, before the queue it posts to goes away.
    m_queue->sync([state] { state->closeNow(false); });
    m_queue.reset();
}

void NonBlockingWriter::write(std::string bytes, std::function<void(Outcome)> completion)
{
    m_queue->async([state = m_state, bytes = std::move(bytes), completion = std::move(completion)] {
        Outcome outcome = Outcome::queued;
        if (state->isClosed || state->fdClosed) {
            outcome = Outcome::closed;
        } else if (bytes.empty()) {
            // An empty chunk succeeds without touching the descriptor, even when the backlog is
            // full.
            outcome = Outcome::queued;
        } else if (state->capacity < static_cast<int64_t>(state->pending.size() + bytes.size())) {
            // With a capacity of 100 and 90 bytes pending, 10 more fit exactly, but 11 are dropped
            // whole and the 90 stay.
            outcome = Outcome::dropped;
        } else {
            state->pending += bytes;
            state->flush();
            // The flush closes the state on a write error, so this chunk may already report
            // closed. Queued covers bytes written at once as well as those still waiting.
            outcome = state->isClosed ? Outcome::closed : Outcome::queued;
        }
        if (completion)
            completion(outcome);
    });
}

void NonBlockingWriter::close()
{
    m_queue->async([state = m_state] { state->closeNow(true); });
}

int64_t NonBlockingWriter::pendingByteCount()
{
    int64_t count = 0;
    // Capturing by reference works because sync returns only after the block has run.
    m_queue->sync([&] { count = static_cast<int64_t>(m_state->pending.size()); });
    return count;
}

}
