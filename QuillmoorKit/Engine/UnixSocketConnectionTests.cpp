/*
 * Checks connections and StreamReader against real sockets, mostly pairs joined in one process, so
 * that the kernel's own blocking, closing and error codes are tested. Where the data may not fit
 * into the socket's buffer, one side runs on another thread, since a writer would otherwise wait
 * for a reader that never starts. Small writes are done ahead on the same thread. One test
 * replaces the socket by a stream of its own to watch the buffer that the reader hands out.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Engine/StreamReader.h"
#include "QuillmoorKit/Engine/UnixSocketConnection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace qm;
using namespace std::chrono_literals;

namespace {

// A real listening socket on a path.
FileDescriptor listenAt(const std::string& path)
{
    // The caller must keep the returned descriptor, as the listener ends with it.
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Zeroed, so the copied path is followed by a null byte. The copy isn't checked: the path must
    // be shorter than sun_path, which has 108 bytes on Linux.
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd.get(), 4) != 0)
        throw std::runtime_error(std::string("listen failed: ") + std::strerror(errno));
    return fd;
}

std::string text(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

}

TEST(UnixSocketConnection, PathOf103BytesConnectsAnd104IsRefusedBeforeAnySocket)
{
    TemporaryFolder folder;
    std::string base = folder.path().string() + "/";
    // Pads to the exact limit: a base of 20 bytes gets 83 more. The temporary folder's path must
    // be short enough for the subtraction not to wrap.
    std::string path = base + std::string(103 - base.size(), 's');
    ASSERT_EQ(path.size(), 103u);
    auto listener = listenAt(path);
    // Connecting and writing finish before accept is called, because the connection waits in the
    // listener's queue and the kernel holds the two bytes. One thread is therefore enough.
    auto connection = UnixSocketConnection::connect(path);
    connection->write("hi");
    FileDescriptor peer(::accept(listener.get(), nullptr, nullptr));
    char buffer[2];
    ASSERT_EQ(::read(peer.get(), buffer, 2), 2);

    std::string tooLong = path + "x";
    try {
        UnixSocketConnection::connect(tooLong);
        FAIL();
    } catch (const UnixSocketError& e) {
        // Equality covers kind, path, operation and code but not the text, which is why the text
        // is checked separately.
        EXPECT_EQ(e, UnixSocketError::pathTooLong(tooLong));
        EXPECT_EQ(e.text(), "The socket path is too long: " + tooLong);
    }
}

TEST(UnixSocketConnection, RetriesUntilTheSocketAppears)
{
    TemporaryFolder folder;
    std::string path = (folder.path() / "late.sock").string();
    std::thread creator([&] {
        // Makes the first attempts fail with ENOENT; at 10 ms apart there are up to about twenty
        // before the path exists.
        std::this_thread::sleep_for(200ms);
        auto listener = listenAt(path);
        // Waiting here keeps the listener open until the connection has come in.
        FileDescriptor peer(::accept(listener.get(), nullptr, nullptr));
    });
    auto connection = UnixSocketConnection::connect(path, 5s, 10ms, [] { return true; });
    EXPECT_NE(connection, nullptr);
    creator.join();
}

TEST(UnixSocketConnection, RetryGivesUpWithTheAttemptsError)
{
    TemporaryFolder folder;
    // A regular file used as a folder in a path gives ENOTDIR.
    FileIO::writeAtomically(folder.path() / "file", "x");
    struct Case {
        std::string path;
        std::function<bool()> condition;
        int code;
    } cases[] = {
        // Not a reason to wait: fails at once.
        { (folder.path() / "file" / "s.sock").string(), [] { return true; }, ENOTDIR },
        // The condition turned false: the last error comes back unchanged.
        { (folder.path() / "missing.sock").string(), [] { return false; }, ENOENT },
    };
    for (const auto& c : cases) {
        auto start = std::chrono::steady_clock::now();
        try {
            // The 10 s timeout is far above the 1 s allowed below, so a pass shows that the error
            // code or the condition ended the wait, not the deadline.
            UnixSocketConnection::connect(c.path, 10s, 10ms, c.condition);
            FAIL();
        } catch (const UnixSocketError& e) {
            EXPECT_EQ(e, UnixSocketError::system("connect", c.code));
            EXPECT_EQ(e.text(), std::string("connect failed: ") + std::strerror(c.code));
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    }
}

TEST(UnixSocketConnection, CloseWakesABlockedReader)
{
    auto [a, b] = UnixSocketConnection::pair();
    // The lambda makes its own copy of the shared_ptr, which keeps the connection alive for the
    // thread.
    auto reader = std::async(std::launch::async, [a = a] { return a->read(16); });
    // Running into the timeout is the expected result: it shows that the read is still blocked
    // before close is called.
    EXPECT_EQ(reader.wait_for(100ms), std::future_status::timeout);
    a->close();
    ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(reader.get().empty());

    // Closed: reads end without a system call, writes fail, a second close does nothing.
    EXPECT_TRUE(a->read(16).empty());
    // begin refuses after close, so this throws without reaching the socket.
    EXPECT_THROW(a->write("x"), UnixSocketError);
    a->close();
    // The peer sees the end of the stream.
    EXPECT_TRUE(b->read(16).empty());
}

TEST(UnixSocketConnection, WritingToAGonePeerThrowsClosedWithoutSignal)
{
    auto [a, b] = UnixSocketConnection::pair();
    // With the peer gone, send fails with EPIPE. Without MSG_NOSIGNAL the default action of
    // SIGPIPE would end the whole test process.
    b->close();
    try {
        std::string block(1 << 16, 'x');
        for (int i = 0; i < 4; ++i)
            a->write(block);
        FAIL();
    } catch (const UnixSocketError& e) {
        EXPECT_EQ(e.kind(), UnixSocketErrorKind::closed);
        EXPECT_EQ(e.text(), "The connection was closed.");
    }
}

TEST(UnixSocketConnection, ConcurrentWritesArriveWhole)
{
    auto [a, b] = UnixSocketConnection::pair();
    std::string blockA(100 * 1024, 'a'), blockB(100 * 1024, 'b');
    auto received = std::async(std::launch::async, [b = b] {
        StreamReader reader(b);
        // Asks for both blocks together, 204800 bytes, and drains the socket while the writers are
        // still busy.
        return text(reader.read(200 * 1024));
    });
    std::thread writerA([a = a, &blockA] { a->write(blockA); });
    std::thread writerB([a = a, &blockB] { a->write(blockB); });
    writerA.join();
    writerB.join();
    std::string all = received.get();
    // Either block may come first, but a single byte of one inside the other fails both
    // comparisons.
    EXPECT_TRUE(all == blockA + blockB || all == blockB + blockA);
}

TEST(StreamReader, LinesAndExactCounts)
{
    // The cases fix the edges: a last line needs no newline, an empty line differs from the end of
    // the stream, and a carriage return stays in the line.
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        { "a\nb", { "a", "b" } },
        { "\n", { "" } },
        { "x\r\n\ny\n", { "x\r", "", "y" } },
        { "", {} },
    };
    for (const auto& c : cases) {
        auto [a, b] = UnixSocketConnection::pair();
        // These few bytes fit into the socket's buffer, so writing doesn't wait for a reader.
        // Closing afterwards still leaves them readable, followed by the end.
        a->write(c.bytes);
        a->close();
        StreamReader reader(b);
        for (const auto& line : c.lines)
            EXPECT_EQ(reader.readLine(), line);
        EXPECT_EQ(reader.readLine(), std::nullopt);
    }

    auto [a, b] = UnixSocketConnection::pair();
    a->write("0123456789");
    StreamReader reader(b);
    // A count of 0 is met by the empty buffer, without reading from the stream.
    EXPECT_EQ(text(reader.read(0)), "");
    EXPECT_EQ(text(reader.read(6)), "012345");
    a->close();
    try {
        // Only "6789" is left, so 6 of the 10 bytes are missing when the stream ends, and that is
        // an error rather than a short result.
        reader.read(10);
        FAIL();
    } catch (const UnixSocketError& e) {
        EXPECT_EQ(e.kind(), UnixSocketErrorKind::closed);
    }
}

TEST(StreamReader, OverlongLineIsDroppedAndReadingGoesOn)
{
    auto [a, b] = UnixSocketConnection::pair();
    std::thread writer([a = a] {
        a->write(std::string(300000, 'z') + "\nshort\n" + std::string(150000, 'q'));
        a->close();
    });
    // Both long runs pass the limit of 100000. The first is dropped up to its newline, after which
    // "short" is found. The second has no newline, so its beginning is dropped at the limit and
    // its rest at the end of the stream, giving no line.
    StreamReader reader(b, 100000);
    EXPECT_EQ(reader.readLine(), "short");
    EXPECT_EQ(reader.readLine(), std::nullopt);
    writer.join();
}

TEST(StreamReader, ReadIntoAndSkipCrossTheBuffer)
{
    auto [a, b] = UnixSocketConnection::pair();
    std::string payload;
    for (int i = 0; i < 400000; ++i)
        payload.push_back(char('a' + i % 26));
    std::thread writer([a = a, &payload] {
        a->write("line\n" + payload);
        a->close();
    });
    StreamReader reader(b);
    // The fill behind this may take up to 65536 bytes, which leaves as many as 65531 bytes of the
    // payload buffered. readInto has to deliver those before it reads on.
    EXPECT_EQ(reader.readLine(), "line");
    std::vector<uint8_t> first(300000);
    reader.readInto(first);
    EXPECT_EQ(text(first), payload.substr(0, 300000));
    // 300000 + 99990 = 399990, so exactly the last 10 bytes of the payload remain for the read
    // below.
    reader.skip(99990);
    EXPECT_EQ(text(reader.read(10)), payload.substr(399990));
    // Nothing is left, so skipping even one byte meets the end of the stream.
    EXPECT_THROW(reader.skip(1), UnixSocketError);
    writer.join();
}

// Every socket read of QMP and RFB goes through the reader: the room it hands the stream must not
// be filled first, only reused. The stream marks the room it leaves unused and counts, on the next
// read, marked bytes that came back overwritten.
TEST(StreamReader, ReadsIntoReusedRoomWithoutFillingIt)
{
    struct MarkingStream final : ByteStream {
        std::vector<std::string> chunks;
        size_t next = 0;
        uint8_t* marked = nullptr;
        size_t markedLength = 0;
        size_t overwritten = 0;
        size_t reused = 0;

        size_t read(std::span<uint8_t> buffer) override
        {
            // The marks are looked at only if they lie wholly inside the room offered now; after
            // the reader has moved to new storage the old address must not be read.
            if (marked && buffer.data() <= marked && marked + markedLength <= buffer.data() + buffer.size()) {
                ++reused;
                overwritten
                    += size_t(std::count_if(marked, marked + markedLength, [](uint8_t b) { return b != 0xEE; }));
            }
            if (next == chunks.size())
                return 0;
            const std::string& chunk = chunks[next++];
            size_t n = std::min(chunk.size(), buffer.size());
            std::memcpy(buffer.data(), chunk.data(), n);
            // Marks the room behind the data, which the reader has no reason to touch before its
            // next read.
            std::memset(buffer.data() + n, 0xEE, buffer.size() - n);
            marked = buffer.data() + n;
            markedLength = buffer.size() - n;
            return n;
        }
        void write(std::span<const uint8_t>) override { }
        void close() noexcept override { }
    };
    auto stream = std::make_shared<MarkingStream>();
    // One line per chunk makes each readLine need one read. The reader is then empty and offers
    // the same room from its start again.
    for (int i = 0; i < 50; ++i)
        stream->chunks.push_back("line " + std::to_string(i) + "\n");
    StreamReader reader(stream);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(reader.readLine(), "line " + std::to_string(i));
    EXPECT_EQ(reader.readLine(), std::nullopt);
    // Keeps the next check from passing for nothing. All reads but the first can find their marks
    // again, 50 of 51 with the one that meets the end.
    EXPECT_GE(stream->reused, 40u);
    // Clearing the room before a read would count nearly 64 KiB of changed marks each time.
    EXPECT_EQ(stream->overwritten, 0u);
}
