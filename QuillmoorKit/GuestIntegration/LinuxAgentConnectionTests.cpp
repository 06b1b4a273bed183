#include "QuillmoorKit/GuestIntegration/LinuxAgentConnection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace qm;
using namespace std::chrono_literals;

namespace {

// A connection over one end of a socket pair; the test plays the agent on the other end.
struct ConnectionFixture : ::testing::Test {
    MainQueue main;
    int ends[2] = { -1, -1 };
    std::shared_ptr<LinuxAgentConnection> connection;
    std::vector<std::string> lines;
    int closes = 0;
    std::atomic<int> handlerCalls = 0;

    void SetUp() override
    {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        connection = LinuxAgentConnection::create(
            ends[0],
            [this] {
                ++handlerCalls;
                ::close(ends[0]);
            },
            main);
        connection->onLine = [this](const std::string& line) { lines.push_back(line); };
        connection->onClose = [this] { ++closes; };
        connection->start();
    }
    void TearDown() override
    {
        if (connection)
            connection->close();
        pump([] { return false; }, 50ms);
        connection.reset();
        main.drain();
        if (ends[1] >= 0)
            ::close(ends[1]);
    }
    bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            main.drain();
            if (done())
                return true;
            std::this_thread::sleep_for(2ms);
        }
        main.drain();
        return done();
    }
    void agentWrites(std::string_view bytes) { ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    std::string agentReads(size_t count)
    {
        std::string text(count, '\0');
        size_t done = 0;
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
    agentWrites("{\"id\":1,");
    std::this_thread::sleep_for(20ms);
    main.drain();
    EXPECT_TRUE(lines.empty());
    agentWrites("\"ok\":true}\n{\"id\":2}\n\n{\"id\":3}\n{\"id\":4");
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
    EXPECT_EQ(agentReads(21), "{\"id\":1,\"op\":\"ping\"}\n");
    EXPECT_EQ(agentReads(big.size() + 1), big + "\n");

    connection->close();
    connection->send("late\n");
    ASSERT_TRUE(pump([&] { return closes == 1; }));
    char byte;
    EXPECT_EQ(::read(ends[1], &byte, 1), 0); // the descriptor was closed by the handler, nothing more came
}

TEST_F(ConnectionFixture, ClosingFromManyThreadsEndsOnce)
{
    std::vector<std::thread> closers;
    for (int i = 0; i < 8; ++i)
        closers.emplace_back([this] { connection->close(); });
    ::shutdown(ends[1], SHUT_RDWR);
    for (auto& closer : closers)
        closer.join();
    ASSERT_TRUE(pump([&] { return closes == 1; }));
    pump([] { return false; }, 30ms);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(handlerCalls, 1);
}

TEST_F(ConnectionFixture, AWriteToAVanishedAgentEndsTheConnectionWithoutASignal)
{
    ::close(ends[1]);
    ends[1] = -1;
    for (int i = 0; i < 4; ++i)
        connection->send("{\"id\":1,\"op\":\"ping\"}\n");
    ASSERT_TRUE(pump([&] { return closes == 1; }));
    EXPECT_EQ(handlerCalls, 1);
}

TEST_F(ConnectionFixture, ReleasedConnectionDeliversNothingButStillClosesTheDescriptor)
{
    agentWrites("{\"id\":1}\n");
    std::this_thread::sleep_for(30ms); // read and queued, not yet delivered
    connection->close();
    connection.reset();
    ASSERT_TRUE(pump([&] { return handlerCalls == 1; }));
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(closes, 0);
}
