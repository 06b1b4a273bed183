/*
 * Turns the bytes handed to `consume` into whole lines through the line buffer and passes them to
 * `onLine`; an unfinished line waits in the buffer for a later chunk.
 */
#include "QuillmoorKit/GuestIntegration/LinuxAgentConnection.h"

namespace qm {

std::shared_ptr<LinuxAgentConnection> LinuxAgentConnection::create(
    int fd, std::function<void()> closeHandler, MainQueue& main)
{
    // The constructor is private, which `std::make_shared` could not reach.
    return std::shared_ptr<LinuxAgentConnection>(new LinuxAgentConnection(fd, std::move(closeHandler), main));
}

LinuxAgentConnection::LinuxAgentConnection(int fd, std::function<void()> closeHandler, MainQueue& main)
    : StreamConnection(
        fd, std::move(closeHandler), main, { "linuxagent.read", "app.tarnwell.quillmoor.linuxagent.write", 16384 })
{
}

bool LinuxAgentConnection::consume(std::string_view chunk)
{
    deliver(m_buffer.append(chunk), &LinuxAgentConnection::onLine);
    // True whatever the chunk held: an over-long line is skipped and counted by the buffer, not
    // reported here.
    return true;
}

}
