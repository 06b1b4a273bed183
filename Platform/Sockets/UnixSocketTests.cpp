/*
 * Exercises the socket functions on real kernel sockets: connected pairs for reads, writes and
 * credentials, and an unconnected socket for connect failures. The framing test walks a table,
 * with a writer thread feeding each row to the reader. The second test uses one pair in a fixed
 * order, because its last step on the pair closes an end.
 */
#include "Platform/Sockets/UnixSocket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace qm;

namespace {

// Two connected ends with separate owners, so a test can close one and watch the other.
struct Pair {
    FileDescriptor a, b;
    Pair()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            throw std::runtime_error("socketpair");
        a.reset(fds[0]);
        b.reset(fds[1]);
    }
};

}

TEST(UnixSocket, ReadLineFraming)
{
    struct Row {
        std::string sent;
        bool close;
        size_t limit;
        std::string expected;
        // Ended by its newline, not by the end of the stream or the limit.
        bool whole;
    };
    const Row rows[] = {
        { "one\ntwo\n", false, 100, "one", true },
        { "\nrest", false, 100, "", true },
        { "no newline", true, 100, "no newline", false },
        { "", true, 100, "", false },
        { "anything\n", false, 0, "", false },
        // Stops once the limit is reached, without waiting for the rest of the line.
        { std::string(70000, 'x'), false, 10, std::string(65536, 'x'), false },
    };
    for (const Row& row : rows) {
        Pair pair;
        std::thread writer([&] {
            UnixSocket::writeAll(pair.a.get(), row.sent);
            if (row.close)
                pair.a.reset();
        });
        // A receive that gets nothing for five seconds throws instead of hanging the test.
        UnixSocket::setTimeouts(pair.b.get(), 5);
        auto read = UnixSocket::readLineWithEnd(pair.b.get(), row.limit);
        const std::string& line = read.text;
        writer.join();
        EXPECT_EQ(read.whole, row.whole) << row.expected;
        // Only the 70,000-byte row comes here. How much one recv returns isn't fixed, so the
        // length is checked as a range, 10 to 65,536, and the content as a prefix.
        if (row.sent.size() > row.limit && row.sent.find('\n') == std::string::npos && !row.close) {
            // What one read gives: at least the limit, never more than the reader's chunk.
            EXPECT_GE(line.size(), row.limit);
            EXPECT_LE(line.size(), row.expected.size());
            EXPECT_EQ(line, row.expected.substr(0, line.size()));
        } else {
            EXPECT_EQ(line.size(), row.expected.size());
            EXPECT_EQ(line, row.expected);
        }
    }
}

TEST(UnixSocket, TimeoutsPeersAndFailures)
{
    Pair pair;
    // Nothing is written to this end, so the read can finish only through its 50 ms time-out.
    UnixSocket::setTimeouts(pair.b.get(), 0.05);
    try {
        UnixSocket::readLine(pair.b.get(), 100);
        ADD_FAILURE();
    } catch (const SocketError& error) {
        EXPECT_EQ(error.kind(), SocketErrorKind::timedOut);
    }
    // This process made both ends, so the peer's uid is its own; -1 is no descriptor, so
    // getsockopt fails and the result is empty.
    EXPECT_EQ(UnixSocket::peerUser(pair.a.get()), ::getuid());
    EXPECT_EQ(UnixSocket::peerUser(-1), std::nullopt);

    // Writing to a closed peer fails instead of raising SIGPIPE.
    pair.b.reset();
    try {
        UnixSocket::writeAll(pair.a.get(), "x");
        ADD_FAILURE();
    } catch (const SocketError& error) {
        EXPECT_EQ(error.kind(), SocketErrorKind::system);
        EXPECT_EQ(error.code(), EPIPE);
        EXPECT_EQ(error.text(), "send failed: Broken pipe.");
    }

    FileDescriptor fd = UnixSocket::create();
    // One byte over maxPathBytes: makeAddress throws before the system call, so the same
    // descriptor serves for the next attempt.
    EXPECT_THROW(UnixSocket::connect(fd.get(), std::string(108, 'x')), SocketError);
    try {
        UnixSocket::connect(fd.get(), "/nonexistent/socket");
        ADD_FAILURE();
    } catch (const SocketError& error) {
        EXPECT_EQ(error.code(), ENOENT);
        EXPECT_EQ(error.call(), "connect");
    }
}
