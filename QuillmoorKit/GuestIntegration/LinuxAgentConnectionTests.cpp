/*
 * Exercises one agent connection over a socket pair, with the test writing and reading at
 * `ends[1]`. Delivery needs the main queue, so the tests pump it until a condition holds before
 * they look at the collected lines or the close counts. Two counts are kept apart: `handlerCalls`
 * for the close handler and `closes` for the reported end.
 */
#include "QuillmoorKit/GuestIntegration/LinuxAgentConnection.h"
#include "QuillmoorKit/GuestIntegration/StreamConnectionTestSupport.h"

#include <atomic>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace qm;
using namespace std::chrono_literals;

namespace {

struct ConnectionFixture : StreamConnectionFixture<LinuxAgentConnection> {
    std::vector<std::string> lines;

    void listen(LinuxAgentConnection& link) override
    {
        link.onLine = [this](const std::string& line) { lines.push_back(line); };
    }
    std::string agentReads(size_t count)
    {
        std::string text(count, '\0');
        size_t done = 0;
        // A stream may return fewer bytes than asked for, so it reads on until `count` is reached.
        // At the end or on an error the text is cut to what came, and the caller's comparison
        // fails.
        while (done < count) {
            ssize_t n = ::read(ends[1], text.data() + done, count - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        text.resize(done);
        return text;
    }
};

}

TEST_F(ConnectionFixture, DeliversWholeLinesInOrderThenOneClose)
{
    // Half an object without a line feed must not be delivered, however long it waits.
    peerWrites("{\"id\":1,");
    std::this_thread::sleep_for(20ms);
    main.drain();
    EXPECT_TRUE(lines.empty());
    // Completes the first line, adds an empty one that is skipped, and leaves a fourth unfinished,
    // hence three lines.
    peerWrites("\"ok\":true}\n{\"id\":2}\n\n{\"id\":3}\n{\"id\":4");
    ASSERT_TRUE(pump([&] { return lines.size() == 3; }));
    EXPECT_EQ(lines, (std::vector<std::string> { "{\"id\":1,\"ok\":true}", "{\"id\":2}", "{\"id\":3}" }));

    ::shutdown(ends[1], SHUT_WR);
    ASSERT_TRUE(pump([&] { return closes == 1; }));
    EXPECT_EQ(handlerCalls, 1);
    EXPECT_TRUE(connection->isClosed());
    // The owner's callbacks are let go once the end is reported.
    EXPECT_FALSE(connection->onLine);
    EXPECT_FALSE(connection->onClose);
}

TEST_F(ConnectionFixture, SendsWholeLinesAndDropsThemAfterTheEnd)
{
    std::string big(200000, 'x');
    connection->send("{\"id\":1,\"op\":\"ping\"}\n");
    connection->send(big + "\n");
    // 21 is the length of the ping line with its line feed; reading exactly that much leaves the
    // big line untouched for the next read.
    EXPECT_EQ(agentReads(21), "{\"id\":1,\"op\":\"ping\"}\n");
    EXPECT_EQ(agentReads(big.size() + 1), big + "\n");

    connection->close();
    connection->send("late\n");
    ASSERT_TRUE(pump([&] { return closes == 1; }));
    char byte;
    EXPECT_EQ(::read(ends[1], &byte, 1), 0); // the descriptor was closed by the handler, nothing more came
}

TEST_F(ConnectionFixture, AWriteToAVanishedAgentEndsTheConnectionWithoutASignal)
{
    ::close(ends[1]);
    ends[1] = -1;
    // Writing to a closed socket raises SIGPIPE by default, which would end the test process; here
    // the failed write must show up as an ordinary close.
    for (int i = 0; i < 4; ++i)
        connection->send("{\"id\":1,\"op\":\"ping\"}\n");
    ASSERT_TRUE(pump([&] { return closes == 1; }));
    EXPECT_EQ(handlerCalls, 1);
}

TEST_F(ConnectionFixture, ReleasedConnectionDeliversNothingButStillClosesTheDescriptor)
{
    peerWrites("{\"id\":1}\n");
    std::this_thread::sleep_for(30ms); // read and queued, not yet delivered
    connection->close();
    connection.reset();
    ASSERT_TRUE(pump([&] { return handlerCalls == 1; }));
    EXPECT_TRUE(lines.empty());
    // The descriptor's handler still runs after the owner let go, but the queued line and the end
    // are not reported to it.
    EXPECT_EQ(closes, 0);
}
