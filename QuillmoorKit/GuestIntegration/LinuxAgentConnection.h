#pragma once

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/SerialQueue.h"
#include "QuillmoorKit/GuestIntegration/LinuxAgentProtocol.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qm {

// One open stream to the Linux guest agent. Reads on a thread of its own, cuts the stream into
// lines and hands them to the main queue; writes whole lines on a serial queue; ends once.
// The descriptor belongs to `closeHandler`, which the main queue runs once the connection ends.
class LinuxAgentConnection : public std::enable_shared_from_this<LinuxAgentConnection> {
public:
    static std::shared_ptr<LinuxAgentConnection> create(
        int fd, std::function<void()> closeHandler, MainQueue& main = MainQueue::shared());
    ~LinuxAgentConnection();
    LinuxAgentConnection(const LinuxAgentConnection&) = delete;
    LinuxAgentConnection& operator=(const LinuxAgentConnection&) = delete;

    // Set before `start`; both are called on the main queue.
    std::function<void(const std::string&)> onLine;
    std::function<void()> onClose;

    void start();
    // Queues the bytes; dropped without a word once the connection has ended.
    void send(std::string bytes);
    // Any thread, any number of times.
    void close();
    bool isClosed() const;

    int fd() const { return m_fd; }
    int64_t droppedLines() const { return m_buffer.droppedLines; }

private:
    struct Reader;
    LinuxAgentConnection(int fd, std::function<void()> closeHandler, MainQueue& main);
    // false when the stream ended.
    bool readAvailable();
    bool writeAll(const std::string& bytes);

    int m_fd;
    std::function<void()> m_closeHandler;
    MainQueue& m_main;
    // Shared so that a connection that ends on its own write thread can hand the queue to the
    // main queue to be joined there.
    std::shared_ptr<SerialQueue> m_writeQueue = std::make_shared<SerialQueue>("app.tarnwell.quillmoor.linuxagent.write");
    mutable std::mutex m_lock; // guards m_isClosed and m_source only
    std::shared_ptr<Reader> m_source;
    bool m_isClosed = false;
    LinuxAgentLineBuffer m_buffer;
};

}
