#pragma once

#include "QuillmoorKit/GuestIntegration/GuestMessage.h"
#include "QuillmoorKit/GuestIntegration/StreamConnection.h"

namespace qm {

// One open stream to the helper inside a macOS guest, carrying whole framed messages.
class FramedConnection : public StreamConnection {
public:
    static std::shared_ptr<FramedConnection> create(
        int fd, std::function<void()> closeHandler, MainQueue& main = MainQueue::shared());

    // Set before `start`; called on the main queue.
    std::function<void(const GuestMessage&)> onMessage;

    // Queues one frame. A message too large to frame, or sent after the end, is dropped.
    void send(const GuestMessage& message);

private:
    FramedConnection(int fd, std::function<void()> closeHandler, MainQueue& main);
    bool consume(std::string_view chunk) override;
    void dropDeliveryHandlers() override { onMessage = nullptr; }

    // Touched by the reader thread only.
    GuestFrameDecoder m_decoder;
};

}
