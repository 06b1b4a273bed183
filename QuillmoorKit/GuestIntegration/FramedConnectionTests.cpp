/*
 * Drives a FramedConnection over a pair of descriptors, with the test playing the helper at
 * `ends[1]`. Incoming messages and the close handler run on the main queue, so expectations about
 * them come after a pump or a drain.
 */
#include "QuillmoorKit/GuestIntegration/FramedConnection.h"
#include "QuillmoorKit/GuestIntegration/StreamConnectionTestSupport.h"

#include <atomic>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace qm;
using namespace std::chrono_literals;

namespace {

struct GuestLinkFixture : StreamConnectionFixture<FramedConnection> {
    std::vector<GuestMessage> received;

    void listen(FramedConnection& link) override
    {
        link.onMessage = [this](const GuestMessage& message) { received.push_back(message); };
    }
    // Reads the next message as the helper would, keeping what a read brought beyond it.
    std::optional<GuestMessage> helperReads()
    {
        char chunk[4096];
        // One read may complete no message or several, so this reads until at least one is whole.
        // End of stream or an error gives none.
        while (helperPending.empty()) {
            ssize_t n = ::read(ends[1], chunk, sizeof chunk);
            if (n <= 0)
                return std::nullopt;
            for (auto& message : helperDecoder.append(std::string_view(chunk, size_t(n))))
                helperPending.push_back(std::move(message));
        }
        GuestMessage next = helperPending.front();
        helperPending.erase(helperPending.begin());
        return next;
    }
    GuestFrameDecoder helperDecoder;
    std::vector<GuestMessage> helperPending;
};

const GuestMessage helperHello = GuestMessage::hello({ 1, "1.0", "7", "15.2", "mac" });
const GuestMessage helperInfo = GuestMessage::guestInfo({ "15.2", "mac", { "10.0.0.5" } });

// Builds a frame by hand, a four-byte big-endian length and then the JSON, for message types that
// GuestMessage can't express. The 24-byte ping below gets the length bytes 00 00 00 18.
std::string rawFrame(std::string_view json)
{
    uint32_t n = uint32_t(json.size());
    return std::string { char(n >> 24), char((n >> 16) & 0xFF), char((n >> 8) & 0xFF), char(n & 0xFF) }
    + std::string(json);
}

}

TEST_F(GuestLinkFixture, DeliversMessagesInOrderAndSkipsUnknownOnes)
{
    // Four frames go out in one write and three messages come back: the unknown type is skipped
    // without ending the connection.
    peerWrites(GuestFrame::encode(helperHello) + rawFrame(R"({"type":"ping","body":1})")
        + GuestFrame::encode(helperInfo) + GuestFrame::encode(GuestMessage::clipboardSharing(true)));
    ASSERT_TRUE(pump([&] { return received.size() == 3; }));
    EXPECT_EQ(received, (std::vector { helperHello, helperInfo, GuestMessage::clipboardSharing(true) }));

    // A frame split over writes arrives whole once its last byte has.
    std::string frame = GuestFrame::encode(helperInfo);
    // The first cut falls inside the four-byte length, the second eight bytes into the JSON.
    peerWrites(frame.substr(0, 2));
    // The pause gives the reader thread time to take this piece on its own.
    std::this_thread::sleep_for(20ms);
    peerWrites(frame.substr(2, 10));
    std::this_thread::sleep_for(20ms);
    // Runs whatever is already queued, so a message delivered too early would show in the count.
    main.drain();
    EXPECT_EQ(received.size(), 3u);
    peerWrites(frame.substr(12));
    ASSERT_TRUE(pump([&] { return received.size() == 4; }));
    EXPECT_EQ(received.back(), helperInfo);
    EXPECT_FALSE(connection->isClosed());
}

TEST_F(GuestLinkFixture, HelperClosingEndsTheConnectionOnce)
{
    ::shutdown(ends[1], SHUT_WR);
    ASSERT_TRUE(pump([&] { return closes == 1; }));
    EXPECT_EQ(handlerCalls, 1);
    // Closing again after the end must not call the handler a second time.
    connection->close();
    // The condition never holds, so this just runs the queue for 30 ms to let a stray call appear.
    pump([] { return false; }, 30ms);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(handlerCalls, 1);
    // Both handlers are cleared at the end, which releases whatever they captured.
    EXPECT_FALSE(connection->onMessage);
    EXPECT_FALSE(connection->onClose);
}

TEST_F(GuestLinkFixture, AnOversizedFrameEndsTheConnectionAndLosesItsChunk)
{
    // Announces 0x04000001 bytes, one more than 64 MiB, and sends no body: the length alone must
    // be refused.
    std::string tooBig { char(0x04), char(0x00), char(0x00), char(0x01) };
    peerWrites(GuestFrame::encode(helperHello) + tooBig);
    ASSERT_TRUE(pump([&] { return closes == 1; }));
    // The hello was whole, but the decoder threw on the same chunk before anything was handed to
    // `deliver`.
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(handlerCalls, 1);
}

TEST_F(GuestLinkFixture, SendsFramesAndDropsThemAfterTheEnd)
{
    // Far larger than one 4096-byte read, so the helper has to piece it together; the small
    // messages around it check the order.
    GuestMessage big = GuestMessage::clipboard({ { { "public.png", std::string(300000, 'p') } }, {} });
    connection->send(GuestMessage::hostHello({ 1, "3.0", "7", true, GuestAppearance::dark }));
    connection->send(big);
    connection->send(GuestMessage::timeSync(Date(std::chrono::seconds(5))));
    EXPECT_EQ(helperReads(), GuestMessage::hostHello({ 1, "3.0", "7", true, GuestAppearance::dark }));
    EXPECT_EQ(helperReads(), big);
    EXPECT_EQ(helperReads(), GuestMessage::timeSync(Date(std::chrono::seconds(5))));
    EXPECT_FALSE(connection->isClosed());

    connection->close();
    connection->send(helperInfo);
    ASSERT_TRUE(pump([&] { return closes == 1; }));
    char byte;
    // Zero means end of stream with no bytes before it, so the message sent after the close never
    // went out.
    EXPECT_EQ(::read(ends[1], &byte, 1), 0);
}

TEST_F(GuestLinkFixture, AWriteToAVanishedHelperEndsTheConnectionWithoutASignal)
{
    ::close(ends[1]);
    ends[1] = -1;
    for (int i = 0; i < 4; ++i)
        connection->send(helperInfo);
    // A SIGPIPE from these writes would by default kill the test process before this point.
    ASSERT_TRUE(pump([&] { return closes == 1; }));
    EXPECT_EQ(handlerCalls, 1);
}
