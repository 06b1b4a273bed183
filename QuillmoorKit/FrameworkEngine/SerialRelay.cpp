/*
 * Joins an emulator's Unix socket to a serial port's attachment, with one thread polling both
 * directions. `start` connects and duplicates the attachment's descriptors before any object
 * exists, so the constructor takes over three open descriptors and has only the thread left to
 * launch. The destructor signals an eventfd, joins the thread and then closes everything.
 */
#include "QuillmoorKit/FrameworkEngine/SerialRelay.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace qm {

namespace {

    bool writeAll(int fd, const char* bytes, size_t size, bool socket)
    {
        while (size > 0) {
            // With MSG_NOSIGNAL a closed socket peer gives an error return instead of raising
            // SIGPIPE.
            ssize_t written = socket ? ::send(fd, bytes, size, MSG_NOSIGNAL) : ::write(fd, bytes, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            // A write may take only part: if 4096 of 16384 bytes go out, the next round sends the
            // remaining 12288.
            bytes += written;
            size -= static_cast<size_t>(written);
        }
        return true;
    }

}

std::unique_ptr<SerialRelay> SerialRelay::start(const std::string& socketPath, const SerialPortAttachment& attachment)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminating null, which the copy below includes.
    if (socketPath.size() >= sizeof address.sun_path)
        return nullptr;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    // The emulator makes its listening socket while it starts; give it a moment.
    bool connected = false;
    // Each failed try sleeps 50 ms, so a socket that never appears holds the caller for about two
    // seconds.
    for (int attempt = 0; attempt < 40 && !connected; ++attempt) {
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (!connected)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Staying at -1 after a failed connect sends that case through the same cleanup as a failed
    // duplication.
    int input = connected ? ::fcntl(attachment.readDescriptor, F_DUPFD_CLOEXEC, 0) : -1;
    int output = connected ? ::fcntl(attachment.writeDescriptor, F_DUPFD_CLOEXEC, 0) : -1;
    if (input < 0 || output < 0) {
        for (int open : { fd, input, output })
            if (open >= 0)
                ::close(open);
        return nullptr;
    }
    return std::unique_ptr<SerialRelay>(new SerialRelay(fd, input, output));
}

SerialRelay::SerialRelay(int socket, int input, int output)
    : m_socket(socket)
    , m_input(input)
    , m_output(output)
    , m_wake(::eventfd(0, EFD_CLOEXEC))
{
    // Started in the body, once every descriptor member is set, because `run` reads them straight
    // away.
    m_thread = std::thread([this] { run(); });
    ::pthread_setname_np(m_thread.native_handle(), "serial-relay");
}

SerialRelay::~SerialRelay()
{
    // An eventfd takes eight-byte writes, and a nonzero count makes it readable to `poll`.
    uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(m_wake, &one, sizeof one);
    // Joining first keeps the thread from using a descriptor number that has already been closed.
    m_thread.join();
    for (int fd : { m_socket, m_input, m_output, m_wake })
        ::close(fd);
}

void SerialRelay::run()
{
    char bytes[16384];
    bool inputOpen = true;
    for (;;) {
        // `poll` skips a negative descriptor, so an ended input no longer wakes the loop.
        pollfd fds[3] = { { m_wake, POLLIN, 0 }, { m_socket, POLLIN, 0 }, { inputOpen ? m_input : -1, POLLIN, 0 } };
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents)
            return;
        if (fds[1].revents) {
            ssize_t count = ::read(m_socket, bytes, sizeof bytes);
            if (count < 0 && errno == EINTR)
                continue;
            // The emulator has gone.
            if (count <= 0 || !writeAll(m_output, bytes, static_cast<size_t>(count), false))
                return;
        }
        if (fds[2].revents) {
            ssize_t count = ::read(m_input, bytes, sizeof bytes);
            if (count < 0 && errno == EINTR)
                continue;
            // No more key input: keep showing output.
            if (count <= 0)
                inputOpen = false;
            else if (!writeAll(m_socket, bytes, static_cast<size_t>(count), true))
                return;
        }
    }
}

}
