/*
 * Links each attached VM to its console log through two pipes. Guest output is read on a thread
 * per session and appended to the log on the main queue; key input goes the other way through a
 * non-blocking writer. Detaching ends the session but keeps the log, so the next attach continues
 * the same text.
 */
#include "QuillmoorKit/SerialConsole/SerialConsoleHub.h"

#include "Platform/Text/Text.h"
#include "QuillmoorKit/Runtime/VZDriver.h"
#include "QuillmoorKit/SerialConsole/NonBlockingWriter.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace qm {

ConsoleLog::ConsoleLog()
    : m_buffer(bufferLimit)
{
}

void ConsoleLog::changed(const ConsoleBuffer::Edit& edit, bool tellEmpty)
{
    // The revision rises even when the edit is empty, while the window hears of empty edits only
    // if asked to. A read that ends in half a character thus moves the revision but sends no edit.
    // The buffer is already up to date at this point.
    m_revision.set(m_revision.get() + 1);
    if (onEdit && (tellEmpty || !edit.isEmpty()))
        onEdit(edit);
}

void ConsoleLog::append(std::string_view bytes)
{
    auto edit = m_buffer.append(bytes);
    changed(edit, false);
}

void ConsoleLog::appendLine(std::string_view line)
{
    auto edit = m_buffer.appendLine(line);
    changed(edit, true);
}

void ConsoleLog::clear()
{
    m_buffer.clear();
    changed({}, true);
}

Subscription ConsoleLog::observeBuffer(std::function<void()> changed)
{
    return m_revision.subscribe([changed = std::move(changed)](const uint64_t&) { changed(); });
}

Subscription ConsoleLog::observeConnected(std::function<void()> changed)
{
    return m_connected.subscribe([changed = std::move(changed)](const bool&) { changed(); });
}

// One attached VM: the pipe the guest writes to, read on a thread of its own, and the writer of
// the pipe it reads from.
class SerialConsoleHub::Session {
public:
    // The VM's ends of the pipes stay in the session, which closes them along with its own reading
    // end.
    int toGuestReading = -1;
    int fromGuestReading = -1;
    int fromGuestWriting = -1;
    std::unique_ptr<NonBlockingWriter> writer;

    ~Session() { close(); }

    void startReading(std::shared_ptr<ConsoleLog> log, MainQueue& queue)
    {
        m_wake = ::eventfd(0, EFD_CLOEXEC);
        // The thread gets copies of the numbers, since close() resets the members, and a share of
        // the log. The queue is held by reference and must outlive the session.
        int fd = fromGuestReading;
        int wake = m_wake;
        m_reader = std::thread([fd, wake, log, &queue] {
            char bytes[65536];
            for (;;) {
                pollfd fds[2] = { { fd, POLLIN, 0 }, { wake, POLLIN, 0 } };
                if (::poll(fds, 2, -1) < 0) {
                    if (errno == EINTR)
                        continue;
                    return;
                }
                // The wake-up comes first, so closing doesn't wait for a busy guest; output still
                // in the pipe is then left unread.
                if (fds[1].revents)
                    return;
                ssize_t count = ::read(fd, bytes, sizeof bytes);
                if (count < 0 && errno == EINTR)
                    continue;
                // End of file (or a failed read) stops reading; the log is left as it is.
                if (count <= 0)
                    return;
                // The bytes are copied because the next read overwrites the array. Blocks posted
                // before a detach can still add their text afterwards.
                queue.async([log, text = std::string(bytes, static_cast<size_t>(count))] { log->append(text); });
            }
        });
        ::pthread_setname_np(m_reader.native_handle(), "console-read");
    }

    void close()
    {
        // The thread has to be gone before its descriptors are closed, or it could poll a number
        // already reused for another file. The exchange to -1 and the joinable check let the
        // destructor call this again without effect.
        if (m_reader.joinable()) {
            uint64_t one = 1;
            [[maybe_unused]] auto written = ::write(m_wake, &one, sizeof one);
            m_reader.join();
        }
        for (int* fd : { &m_wake, &fromGuestReading, &toGuestReading, &fromGuestWriting })
            if (*fd >= 0)
                ::close(std::exchange(*fd, -1));
        if (writer)
            writer->close();
        writer.reset();
    }

private:
    int m_wake = -1;
    std::thread m_reader;
};

SerialConsoleHub& SerialConsoleHub::shared()
{
    static SerialConsoleHub hub;
    return hub;
}

void SerialConsoleHub::registerWithFrameworkEngine()
{
    auto& sessions = VZDriver::serialConsoleSessions();
    // The hub is looked up on each call, so registering alone doesn't create it.
    sessions.attach = [](const UUID& vm) { return shared().attach(vm); };
    sessions.detach = [](const UUID& vm) { shared().detach(vm); };
}

SerialConsoleHub::SerialConsoleHub(MainQueue& queue, std::function<std::chrono::system_clock::time_point()> now)
    : m_queue(queue)
    , m_now(std::move(now))
{
    // A guest that closes its side must show as EPIPE, not end the application. Children get
    // SIGPIPE back at its default when they are spawned.
    std::signal(SIGPIPE, SIG_IGN);
}

SerialConsoleHub::~SerialConsoleHub() = default;

std::optional<SerialPortAttachment> SerialConsoleHub::attach(const UUID& vm)
{
    // Attaching again replaces the earlier session, closing its pipes before new ones are made.
    if (auto old = m_sessions.find(vm); old != m_sessions.end()) {
        auto session = std::move(old->second);
        m_sessions.erase(old);
        session->close();
    }
    int fromGuest[2], toGuest[2];
    if (::pipe2(fromGuest, O_CLOEXEC) != 0)
        return std::nullopt;
    if (::pipe2(toGuest, O_CLOEXEC) != 0) {
        ::close(fromGuest[0]);
        ::close(fromGuest[1]);
        return std::nullopt;
    }
    // From here the session owns three of the ends, so the early return below closes them through
    // its destructor.
    auto session = std::make_unique<Session>();
    session->fromGuestReading = fromGuest[0];
    session->fromGuestWriting = fromGuest[1];
    session->toGuestReading = toGuest[0];
    int duplicate = ::fcntl(toGuest[1], F_DUPFD_CLOEXEC, 0);
    ::close(toGuest[1]);
    if (duplicate < 0)
        return std::nullopt;
    // Sets only the writing end to non-blocking; the VM's reading end is a separate open file and
    // keeps blocking reads.
    session->writer = std::make_unique<NonBlockingWriter>(duplicate, writerCapacity, writerLabel);

    auto consoleLog = log(vm);
    // Written before reading starts, so it stands above this run's output. It also ends an escape
    // sequence that the previous run left open.
    consoleLog->appendLine("Started " + Text::abbreviatedDateShortTime(m_now()));
    consoleLog->setConnected(true);
    session->startReading(consoleLog, m_queue);
    // Only the numbers are handed out; the session still closes both descriptors.
    SerialPortAttachment attachment { session->toGuestReading, session->fromGuestWriting };
    m_sessions[vm] = std::move(session);
    return attachment;
}

void SerialConsoleHub::detach(const UUID& vm)
{
    auto found = m_sessions.find(vm);
    if (found == m_sessions.end())
        return;
    auto session = std::move(found->second);
    m_sessions.erase(found);
    session->close();
    // The log stays in the map with its text and is only marked as disconnected.
    if (auto consoleLog = m_logs.find(vm); consoleLog != m_logs.end())
        consoleLog->second->setConnected(false);
}

std::shared_ptr<ConsoleLog> SerialConsoleHub::log(const UUID& vm)
{
    // The lookup inserts an empty pointer for a new VM, filled just below, so later calls share
    // one log.
    auto& entry = m_logs[vm];
    if (!entry)
        entry = std::make_shared<ConsoleLog>();
    return entry;
}

void SerialConsoleHub::send(std::string bytes, const UUID& vm)
{
    if (bytes.empty())
        return;
    auto found = m_sessions.find(vm);
    if (found == m_sessions.end() || !found->second->writer)
        return;
    // No completion is passed, so input dropped for a full backlog goes unreported too.
    found->second->writer->write(std::move(bytes));
}

}
