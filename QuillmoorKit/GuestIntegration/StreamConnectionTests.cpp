#include "QuillmoorKit/GuestIntegration/FramedConnection.h"
#include "QuillmoorKit/GuestIntegration/LinuxAgentConnection.h"
#include "QuillmoorKit/GuestIntegration/StreamConnectionTestSupport.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

using namespace qm;
using namespace std::chrono_literals;

namespace {

template <typename Connection> struct EveryStreamConnection : StreamConnectionFixture<Connection> {
};

using Connections = ::testing::Types<FramedConnection, LinuxAgentConnection>;
TYPED_TEST_SUITE(EveryStreamConnection, Connections);

}

TYPED_TEST(EveryStreamConnection, ClosingFromManyThreadsEndsOnce)
{
    std::vector<std::thread> closers;
    for (int i = 0; i < 8; ++i)
        closers.emplace_back([this] { this->connection->close(); });
    ::shutdown(this->ends[1], SHUT_RDWR);
    for (auto& closer : closers)
        closer.join();
    ASSERT_TRUE(this->pump([&] { return this->closes == 1; }));
    this->pump([] { return false; }, 30ms);
    EXPECT_EQ(this->closes, 1);
    EXPECT_EQ(this->handlerCalls, 1);
}
