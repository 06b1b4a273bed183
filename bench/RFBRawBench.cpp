// Full-screen Raw updates at 1920x1080: the RFB client decoding them into its frame buffer,
// against a plain socket reader that only reads the same bytes, in interleaved rounds. Afterwards
// the client's frame must hold the last update's pixels and the reader must have read every byte.
//   RFBRawBench [rounds]
#include "QuillmoorKit/Engine/RFBClient.h"
#include "bench/BenchSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int width = 1920;
constexpr int height = 1080;
constexpr int frames = 120;

void put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
void put32(std::vector<uint8_t>& out, uint32_t v)
{
    put16(out, v >> 16);
    put16(out, v);
}

std::vector<uint8_t> greeting()
{
    const char* version = "RFB 003.008\n";
    std::vector<uint8_t> out(version, version + 12);
    out.push_back(1);
    out.push_back(1);
    put32(out, 0);
    put16(out, width);
    put16(out, height);
    out.insert(out.end(), std::begin(qm::RFB::pixelFormat), std::end(qm::RFB::pixelFormat));
    put32(out, 4);
    out.insert(out.end(), { 'Q', 'E', 'M', 'U' });
    return out;
}

// One FramebufferUpdate with one full-screen Raw rectangle.
std::vector<uint8_t> update(uint8_t seed)
{
    std::vector<uint8_t> out { 0, 0 };
    put16(out, 1);
    put16(out, 0);
    put16(out, 0);
    put16(out, width);
    put16(out, height);
    put32(out, 0);
    size_t header = out.size();
    out.resize(header + size_t(width) * height * 4);
    for (size_t i = header; i < out.size(); ++i)
        out[i] = uint8_t(i * 31 + seed);
    return out;
}

// Sends the greeting and the frames into one end of a socket pair, then ends the stream.
std::thread serve(int fd, const std::vector<uint8_t>& hello, const std::vector<std::vector<uint8_t>>& updates)
{
    return std::thread([fd, &hello, &updates] {
        auto sendAll = [fd](const std::vector<uint8_t>& bytes) {
            size_t done = 0;
            while (done < bytes.size()) {
                ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                if (n <= 0)
                    return;
                done += size_t(n);
            }
        };
        sendAll(hello);
        for (int i = 0; i < frames; ++i)
            sendAll(updates[size_t(i) % updates.size()]);
        ::shutdown(fd, SHUT_WR);
    });
}

// Returns the frame buffer's pixels after the stream ends.
std::vector<uint8_t> runClient(const std::vector<uint8_t>& hello, const std::vector<std::vector<uint8_t>>& updates)
{
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    // The client's own small messages go unread into the peer's buffer.
    auto connection = std::make_shared<qm::UnixSocketConnection>(fds[0]);
    int received = 0;
    qm::RFBClient::Callbacks callbacks;
    callbacks.frame = [&](qm::RFBFramebuffer&) { ++received; };
    qm::RFBClient client(connection, callbacks);
    std::thread server = serve(fds[1], hello, updates);
    client.run();
    server.join();
    ::close(fds[1]);
    qm::bench::require(received == frames, "every frame arrives");
    return client.framebuffer()->snapshot().pixels;
}

// Returns how many bytes arrived.
size_t runPlainReader(const std::vector<uint8_t>& hello, const std::vector<std::vector<uint8_t>>& updates)
{
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    std::vector<uint8_t> buffer(65536);
    size_t total = 0;
    std::thread server = serve(fds[1], hello, updates);
    ssize_t n;
    while ((n = ::read(fds[0], buffer.data(), buffer.size())) > 0)
        total += size_t(n);
    server.join();
    ::close(fds[0]);
    ::close(fds[1]);
    return total;
}

}

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    auto hello = greeting();
    std::vector<std::vector<uint8_t>> updates { update(1), update(2) };
    const size_t bytes = hello.size() + size_t(frames) * updates[0].size();
    std::vector<uint8_t> pixels;
    size_t read = 0;
    const auto result = qm::bench::comparePair(
        rounds, [&] { pixels = runClient(hello, updates); }, [&] { read = runPlainReader(hello, updates); });
    const auto& last = updates[size_t(frames - 1) % updates.size()];
    qm::bench::require(read == bytes, "the reader reads every byte");
    qm::bench::require(
        std::equal(pixels.begin(), pixels.end(), last.begin() + 16, last.end()) && pixels.size() == last.size() - 16,
        "the frame holds the last update's pixels");
    std::printf("RFB Raw %dx%d, %d frames (%.0f MB); the frame holds the last update, the reader read every byte\n",
        width, height, frames, double(bytes) / 1e6);
    qm::bench::report("RFBClient into its frame buffer", "plain socket reader", result, double(bytes), rounds);
    std::printf("  frames/s: ours %.1f, plain reader %.1f\n", frames / result.oursSeconds, frames / result.peerSeconds);
    return 0;
}
