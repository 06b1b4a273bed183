#pragma once

#include "QuillmoorKit/GuestIntegration/LinuxAgentProtocol.h"
#include "QuillmoorKit/GuestIntegration/StreamConnection.h"

namespace qm {

// One open stream to the Linux guest agent, cut into lines.
class LinuxAgentConnection : public StreamConnection {
public:
    static std::shared_ptr<LinuxAgentConnection> create(
        int fd, std::function<void()> closeHandler, MainQueue& main = MainQueue::shared());

    // Set before `start`; called on the main queue.
    std::function<void(const std::string&)> onLine;

    // Queues the bytes; dropped without a word once the connection has ended.
    void send(std::string bytes) { queueWrite(std::move(bytes)); }

    int64_t droppedLines() const { return m_buffer.droppedLines; }

private:
    LinuxAgentConnection(int fd, std::function<void()> closeHandler, MainQueue& main);
    bool consume(std::string_view chunk) override;
    void dropDeliveryHandlers() override { onLine = nullptr; }

    LinuxAgentLineBuffer m_buffer;
};

}
