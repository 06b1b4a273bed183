// Full-screen Raw updates at 1920x1080: the RFB client decoding them into its frame buffer,
// against a plain socket reader that only reads the same bytes. Same machine, same run.
#include "QuillmoorKit/Engine/RFBClient.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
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
    std::vector<uint8_t> out;
    const char* version = "RFB 003.008\n";
    out.insert(out.end(), version, version + 12);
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

double runClient(const std::vector<uint8_t>& hello, const std::vector<std::vector<uint8_t>>& updates)
{
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    // The client's own small messages go unread into the peer's buffer.
    auto connection = std::make_shared<qm::UnixSocketConnection>(fds[0]);
    int received = 0;
    qm::RFBClient::Callbacks callbacks;
    callbacks.frame = [&](qm::RFBFramebuffer&) { ++received; };
    qm::RFBClient client(connection, callbacks);
    auto start = std::chrono::steady_clock::now();
    std::thread server = serve(fds[1], hello, updates);
    client.run();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    server.join();
    ::close(fds[1]);
    if (received != frames)
        std::fprintf(stderr, "only %d of %d frames arrived\n", received, frames);
    return seconds;
}

double runPlainReader(const std::vector<uint8_t>& hello, const std::vector<std::vector<uint8_t>>& updates)
{
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    std::vector<uint8_t> buffer(65536);
    size_t total = 0;
    auto start = std::chrono::steady_clock::now();
    std::thread server = serve(fds[1], hello, updates);
    ssize_t n;
    while ((n = ::read(fds[0], buffer.data(), buffer.size())) > 0)
        total += size_t(n);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    server.join();
    ::close(fds[0]);
    ::close(fds[1]);
    (void)total;
    return seconds;
}

}

int main()
{
    auto hello = greeting();
    std::vector<std::vector<uint8_t>> updates { update(1), update(2) };
    double bytes = double(hello.size()) + double(frames) * double(updates[0].size());
    double ours = 1e9, plain = 1e9;
    for (int round = 0; round < 5; ++round) {
        ours = std::min(ours, runClient(hello, updates));
        plain = std::min(plain, runPlainReader(hello, updates));
    }
    std::printf("RFB Raw %dx%d, %d frames (%.0f MB), best of 5\n", width, height, frames, bytes / 1e6);
    std::printf("  RFBClient into frame buffer: %7.1f MB/s  %6.1f frames/s\n", bytes / ours / 1e6, frames / ours);
    std::printf("  plain socket reader:         %7.1f MB/s  %6.1f frames/s\n", bytes / plain / 1e6, frames / plain);
    std::printf("  ratio (ours / plain): %.2f\n", plain / ours);
    return 0;
}
