#pragma once

#include "Platform/Core/Error.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace qm {

enum class UnixSocketErrorKind { pathTooLong, system, closed };

class UnixSocketError : public KindedError<UnixSocketErrorKind> {
public:
    static UnixSocketError pathTooLong(std::string path);
    // `operation` is the failed call: "socket", "connect", "read", "write" or "socketpair".
    static UnixSocketError system(std::string operation, int code);
    static UnixSocketError closed();

    const std::string& path() const noexcept { return m_path; }
    const std::string& operation() const noexcept { return m_operation; }
    int code() const noexcept { return m_code; }

    bool operator==(const UnixSocketError& other) const
    {
        return kind() == other.kind() && m_path == other.m_path && m_operation == other.m_operation
            && m_code == other.m_code;
    }

private:
    UnixSocketError(UnixSocketErrorKind kind, std::string text, std::string path, std::string operation, int code);
    std::string m_path;
    std::string m_operation;
    int m_code = 0;
};

// A byte stream that one thread reads while others write to it and close it.
class ByteStream {
public:
    virtual ~ByteStream() = default;

    // Reads up to buffer.size() bytes and returns how many; 0 is the end of the stream.
    virtual size_t read(std::span<uint8_t> buffer) = 0;
    // Returns once every byte was handed to the kernel; throws otherwise.
    virtual void write(std::span<const uint8_t> bytes) = 0;
    // Ends the stream; any number of times, from any thread. A blocked read returns.
    virtual void close() noexcept = 0;
    // The same as write, with an open descriptor of ours travelling along with the first bytes.
    // Streams that can't carry descriptors throw UnixSocketError.
    virtual void writeWithDescriptor(std::span<const uint8_t> bytes, int descriptor);

    std::vector<uint8_t> read(size_t maxLength);
    void write(std::string_view bytes)
    {
        write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    }
};

// A connected Unix-domain stream socket. The descriptor is closed exactly once, and only when
// no read or write is using it, so a descriptor number is never used after it was released.
class UnixSocketConnection final : public ByteStream {
public:
    // Takes ownership of an already connected stream socket.
    explicit UnixSocketConnection(int fileDescriptor);
    ~UnixSocketConnection() override;
    UnixSocketConnection(const UnixSocketConnection&) = delete;
    UnixSocketConnection& operator=(const UnixSocketConnection&) = delete;

    // The longest path, in UTF-8 bytes, that is connected.
    static constexpr size_t maxPathLength = 103;

    // One attempt to connect. Throws UnixSocketError.
    static std::shared_ptr<UnixSocketConnection> connect(const std::string& path);

    // Attempts until the deadline while the socket is missing, busy or not yet listened on and
    // `shouldRetry` holds; otherwise the last attempt's error is thrown unchanged.
    static std::shared_ptr<UnixSocketConnection> connect(const std::string& path,
        std::chrono::steady_clock::duration timeout, std::chrono::steady_clock::duration retryInterval,
        const std::function<bool()>& shouldRetry);

    // Two connections joined to each other.
    static std::pair<std::shared_ptr<UnixSocketConnection>, std::shared_ptr<UnixSocketConnection>> pair();

    size_t read(std::span<uint8_t> buffer) override;
    void write(std::span<const uint8_t> bytes) override;
    void writeWithDescriptor(std::span<const uint8_t> bytes, int descriptor) override;
    void close() noexcept override;
    using ByteStream::read;
    using ByteStream::write;

private:
    bool begin();
    void finish();

    std::mutex m_lock;
    std::mutex m_writeLock;
    int m_fd;
    int m_inFlight = 0;
    bool m_closing = false;
};

}
