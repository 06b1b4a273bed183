#include "QuillmoorKit/GuestIntegration/FramedConnection.h"

namespace qm {

std::shared_ptr<FramedConnection> FramedConnection::create(int fd, std::function<void()> closeHandler, MainQueue& main)
{
    return std::shared_ptr<FramedConnection>(new FramedConnection(fd, std::move(closeHandler), main));
}

// One chunk per wake-up: a whole chunk may hold many frames.
FramedConnection::FramedConnection(int fd, std::function<void()> closeHandler, MainQueue& main)
    : StreamConnection(
        fd, std::move(closeHandler), main, { "guestlink.read", "app.tarnwell.quillmoor.guestlink.write", 262144 })
{
}

bool FramedConnection::consume(std::string_view chunk)
{
    try {
        deliver(m_decoder.append(chunk), &FramedConnection::onMessage);
    } catch (const GuestFrameError&) {
        // A peer announcing more than a frame may hold is not one to keep talking to.
        return false;
    }
    return true;
}

void FramedConnection::send(const GuestMessage& message)
{
    if (isClosed())
        return;
    std::string frame;
    try {
        frame = GuestFrame::encode(message);
    } catch (const Error&) {
        return;
    }
    queueWrite(std::move(frame));
}

}
