#pragma once

#include "Platform/Concurrency/MainQueue.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace qm {

// A connection over one end of a socket pair; the test plays the guest's side on the other end.
template <typename Connection> struct StreamConnectionFixture : ::testing::Test {
    MainQueue main;
    int ends[2] = { -1, -1 };
    std::shared_ptr<Connection> connection;
    int closes = 0;
    std::atomic<int> handlerCalls = 0;

    // Sets the connection's delivery handler before it starts.
    virtual void listen(Connection&) { }

    void SetUp() override
    {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        connection = Connection::create(
            ends[0],
            [this] {
                ++handlerCalls;
                ::close(ends[0]);
            },
            main);
        listen(*connection);
        connection->onClose = [this] { ++closes; };
        connection->start();
    }
    void TearDown() override
    {
        using namespace std::chrono_literals;
        if (connection)
            connection->close();
        pump([] { return false; }, 50ms);
        connection.reset();
        main.drain();
        if (ends[1] >= 0)
            ::close(ends[1]);
    }
    bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            main.drain();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        main.drain();
        return done();
    }
    void peerWrites(std::string_view bytes)
    {
        ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
};

}
