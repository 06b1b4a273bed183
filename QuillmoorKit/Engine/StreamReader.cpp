/*
 * Turns the arbitrary chunks that a ByteStream returns into lines and exact byte counts, by way of
 * one growing buffer. The readers use what is already buffered, call fill for more, and give up
 * what they used through consume. A stream that ends shows up as fill returning 0, which readLine
 * turns into its end result and the others into an error. Nothing here locks, and a pointer from
 * start() must not be kept across fill, which may move or replace the storage.
 */
#include "QuillmoorKit/Engine/StreamReader.h"

#include <algorithm>
#include <cstring>

namespace qm {

static constexpr size_t readChunk = 65536;
// Caps one request, so that a huge count makes the buffer grow as data arrives and not all at
// once.
static constexpr size_t maxExactChunk = 1048576;

StreamReader::StreamReader(std::shared_ptr<ByteStream> stream, size_t maxLineLength)
    : m_stream(std::move(stream))
    , m_maxLineLength(maxLineLength)
{
}

size_t StreamReader::fill(size_t want)
{
    // With a capacity of 65536 and 10 unread bytes near the end, a want of 65536 can't be met by
    // moving them to the front, so the capacity doubles to 131072. Doubling keeps repeated growth
    // from copying the same bytes too often.
    if (m_capacity - m_end < want) {
        size_t kept = buffered();
        if (m_capacity - kept >= want && m_begin > 0) {
            // The old and new places may overlap, which memcpy doesn't allow.
            std::memmove(m_storage.get(), start(), kept);
        } else {
            size_t capacity = std::max(kept + want, m_capacity * 2);
            auto storage = std::make_unique_for_overwrite<uint8_t[]>(capacity);
            if (kept > 0)
                std::memcpy(storage.get(), start(), kept);
            m_storage = std::move(storage);
            m_capacity = capacity;
        }
        m_begin = 0;
        m_end = kept;
    }
    size_t n = m_stream->read(std::span<uint8_t>(m_storage.get() + m_end, want));
    m_end += n;
    return n;
}

void StreamReader::consume(size_t n)
{
    m_begin += n;
    // Starting over at 0 once all is used gives the whole room back without moving a byte.
    if (m_begin == m_end)
        m_begin = m_end = 0;
}

std::optional<std::string> StreamReader::readLine()
{
    // Counts from start(), not from the storage, so it stays right when fill moves the bytes. Each
    // pass searches only what is new.
    size_t scanned = 0;
    bool discarding = false;
    for (;;) {
        const uint8_t* head = start();
        const uint8_t* found = buffered() > scanned
            ? static_cast<const uint8_t*>(std::memchr(head + scanned, '\n', buffered() - scanned))
            : nullptr;
        if (found) {
            size_t length = size_t(found - head);
            // This newline ends the overlong line, whose earlier part is already gone. The search
            // starts again right behind it.
            if (discarding) {
                consume(length + 1);
                discarding = false;
                scanned = 0;
                continue;
            }
            std::string line(reinterpret_cast<const char*>(head), length);
            consume(length + 1);
            return line;
        }
        scanned = buffered();
        if (scanned > m_maxLineLength) {
            // Bounded memory: an overlong line is read on, but not kept.
            consume(scanned);
            scanned = 0;
            discarding = true;
        }
        if (fill(readChunk) == 0) {
            // Bytes left without a newline are the last line, unless they are the tail of one
            // being dropped.
            if (discarding || buffered() == 0) {
                consume(buffered());
                return std::nullopt;
            }
            std::string line(reinterpret_cast<const char*>(start()), buffered());
            consume(buffered());
            return line;
        }
    }
}

std::vector<uint8_t> StreamReader::read(size_t exactly)
{
    while (buffered() < exactly) {
        // With 54800 bytes missing this asks for 65536, so it may read past the count. The surplus
        // stays buffered for the next call.
        size_t want = std::min(std::max(exactly - buffered(), readChunk), maxExactChunk);
        if (fill(want) == 0)
            throw UnixSocketError::closed();
    }
    std::vector<uint8_t> bytes(start(), start() + exactly);
    consume(exactly);
    return bytes;
}

void StreamReader::readInto(std::span<uint8_t> destination)
{
    size_t fromBuffer = std::min(buffered(), destination.size());
    if (fromBuffer > 0) {
        std::memcpy(destination.data(), start(), fromBuffer);
        consume(fromBuffer);
        destination = destination.subspan(fromBuffer);
    }
    // Large remainders go straight from the socket to their destination.
    while (destination.size() >= readChunk) {
        size_t n = m_stream->read(destination.subspan(0, std::min(destination.size(), maxExactChunk)));
        if (n == 0)
            throw UnixSocketError::closed();
        destination = destination.subspan(n);
    }
    while (!destination.empty()) {
        if (buffered() == 0 && fill(readChunk) == 0)
            throw UnixSocketError::closed();
        size_t n = std::min(buffered(), destination.size());
        std::memcpy(destination.data(), start(), n);
        consume(n);
        destination = destination.subspan(n);
    }
}

void StreamReader::skip(uint64_t n)
{
    while (n > 0) {
        if (buffered() == 0 && fill(readChunk) == 0)
            throw UnixSocketError::closed();
        // The minimum is taken in 64 bits, so narrowing can't cut off a large n.
        size_t take = size_t(std::min<uint64_t>(buffered(), n));
        consume(take);
        n -= take;
    }
}

}
