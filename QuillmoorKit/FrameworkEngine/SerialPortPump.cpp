#include "QuillmoorKit/FrameworkEngine/SerialPortPump.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qm {

namespace {

    int duplicate(int fd)
    {
        return fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    }

}

SerialPortPump::SerialPortPump(FileDescriptor socket, SerialPortAttachment attachment)
    : m_socket(std::move(socket))
    , m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    // Our own copies: the console may close its descriptors while the pump still runs, and a
    // number it gave back could by then name some other file.
    , m_input(duplicate(attachment.readDescriptor))
    , m_output(duplicate(attachment.writeDescriptor))
{
    // Writes that would block wait in poll beside the wake-up, so dropping the pump never hangs on
    // a console or a guest that stopped reading. Only we write through these.
    for (int fd : { m_socket.get(), m_output.get() })
        if (fd >= 0)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    m_thread = std::thread([this] { run(); });
}

SerialPortPump::~SerialPortPump()
{
    uint64_t one = 1;
    [[maybe_unused]] auto ignored = ::write(m_wake.get(), &one, sizeof one);
    if (m_thread.joinable())
        m_thread.join();
}

bool SerialPortPump::writeAll(int fd, const char* bytes, size_t count, bool socket)
{
    while (count > 0) {
        ssize_t written = socket ? ::send(fd, bytes, count, MSG_NOSIGNAL) : ::write(fd, bytes, count);
        if (written > 0) {
            bytes += written;
            count -= size_t(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno != EAGAIN)
            return false;
        // A full pipe or socket: wait until it drains, or until we are told to stop.
        pollfd fds[2] = { { fd, POLLOUT, 0 }, { m_wake.get(), POLLIN, 0 } };
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return false;
        if (fds[1].revents & POLLIN)
            return false;
        if (fds[0].revents & (POLLERR | POLLNVAL))
            return false;
    }
    return true;
}

void SerialPortPump::run()
{
    char buffer[16384];
    int input = m_input.get();
    int output = m_output.get();
    for (;;) {
        pollfd fds[3] = { { m_socket.get(), POLLIN, 0 }, { m_wake.get(), POLLIN, 0 }, { input, POLLIN, 0 } };
        if (::poll(fds, input >= 0 ? 3 : 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents & POLLIN)
            return;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t count = ::read(m_socket.get(), buffer, sizeof buffer);
            if (count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN))
                return;
            // Output nobody takes any more is dropped, so the guest never stalls on its console.
            if (count > 0 && output >= 0 && !writeAll(output, buffer, size_t(count), false))
                output = -1;
        }
        if (input >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
            ssize_t count = (fds[2].revents & POLLNVAL) ? -1 : ::read(input, buffer, sizeof buffer);
            if (count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN))
                input = -1;
            else if (count > 0 && !writeAll(m_socket.get(), buffer, size_t(count), true))
                return;
        }
    }
}

}
