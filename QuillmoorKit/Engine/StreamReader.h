#pragma once

#include "QuillmoorKit/Engine/UnixSocketConnection.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qm {

// Buffered reading of lines and exact byte counts from a stream, for one consumer thread.
class StreamReader {
public:
    explicit StreamReader(std::shared_ptr<ByteStream> stream, size_t maxLineLength = 16u << 20);

    // The next line without its newline, or nothing at the end of the stream. A line longer than
    // the limit is dropped whole and reading goes on with the next one.
    std::optional<std::string> readLine();

    // Exactly n bytes; UnixSocketError::closed when the stream ends first.
    std::vector<uint8_t> read(size_t exactly);

    // Fills the buffer exactly, reading large amounts straight into it.
    void readInto(std::span<uint8_t> destination);

    // Reads and drops n bytes, holding at most 64 KiB at a time.
    void skip(uint64_t n);

private:
    size_t buffered() const { return m_end - m_begin; }
    const uint8_t* start() const { return m_storage.get() + m_begin; }
    size_t fill(size_t want);
    void consume(size_t n);

    std::shared_ptr<ByteStream> m_stream;
    size_t m_maxLineLength;
    // Bytes [m_begin, m_end) are read and not yet consumed; the room after them is reused for the
    // next read as it is, never filled first.
    std::unique_ptr<uint8_t[]> m_storage;
    size_t m_capacity = 0;
    size_t m_begin = 0;
    size_t m_end = 0;
};

}
