#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qm {

class SerialQueue;

// Writes to a non-blocking descriptor from a queue of its own with a bounded backlog, so a
// reader that never reads can't block the caller. Owns the descriptor and closes it once.
class NonBlockingWriter {
public:
    enum class Outcome { queued, dropped, closed };

    NonBlockingWriter(int fd, int64_t capacity, std::string label);
    // Closes like `close` after the work already sent.
    ~NonBlockingWriter();
    NonBlockingWriter(const NonBlockingWriter&) = delete;
    NonBlockingWriter& operator=(const NonBlockingWriter&) = delete;

    // Returns at once; a chunk is taken whole or not at all. The completion runs on the queue.
    void write(std::string bytes, std::function<void(Outcome)> completion = {});
    void close();
    // Waits for the queue.
    int64_t pendingByteCount();

private:
    struct State;
    std::unique_ptr<SerialQueue> m_queue;
    std::shared_ptr<State> m_state;
};

}
