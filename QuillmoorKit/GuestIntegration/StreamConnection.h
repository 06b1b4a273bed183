#pragma once

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/SerialQueue.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// One open stream to a program inside a guest. Reads on a thread of its own and lets the subclass
// cut what arrives into pieces for the main queue; writes whole buffers on a serial queue; ends
// once. The descriptor belongs to `closeHandler`, which the main queue runs once the stream ends.
class StreamConnection : public std::enable_shared_from_this<StreamConnection> {
public:
    virtual ~StreamConnection();
    StreamConnection(const StreamConnection&) = delete;
    StreamConnection& operator=(const StreamConnection&) = delete;

    // Set before `start`; called on the main queue.
    std::function<void()> onClose;

    void start();
    // Any thread, any number of times.
    void close();
    bool isClosed() const;

    int fd() const { return m_fd; }

protected:
    struct Setup {
        const char* readThreadName; // at most 15 characters
        const char* writeQueueName;
        size_t chunkSize;
    };
    StreamConnection(int fd, std::function<void()> closeHandler, MainQueue& main, Setup setup);

    // On the reader thread, one chunk as read; false ends the connection.
    virtual bool consume(std::string_view chunk) = 0;
    // On the main queue once the stream has ended.
    virtual void dropDeliveryHandlers() = 0;

    // Dropped without a word once the connection has ended.
    void queueWrite(std::string bytes);

    // Hands `items` to `handler` on the main queue, one by one, while the connection lives.
    template <typename Self, typename Item>
    void deliver(std::vector<Item> items, std::function<void(const Item&)> Self::*handler)
    {
        if (items.empty())
            return;
        std::weak_ptr<Self> weak = std::static_pointer_cast<Self>(shared_from_this());
        m_main.async([weak, handler, items = std::move(items)] {
            for (const auto& item : items) {
                auto strong = weak.lock();
                if (strong && (strong.get()->*handler))
                    (strong.get()->*handler)(item);
            }
        });
    }

private:
    struct Reader;
    // false when the stream ended.
    bool readAvailable();
    bool writeAll(const std::string& bytes);

    int m_fd;
    std::function<void()> m_closeHandler;
    MainQueue& m_main;
    Setup m_setup;
    // Shared so that a connection that ends on its own write thread can hand the queue to the
    // main queue to be joined there.
    std::shared_ptr<SerialQueue> m_writeQueue;
    mutable std::mutex m_lock; // guards m_isClosed and m_source only
    std::shared_ptr<Reader> m_source;
    bool m_isClosed = false;
};

}
