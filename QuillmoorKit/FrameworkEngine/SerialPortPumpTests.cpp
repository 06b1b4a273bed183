#include "QuillmoorKit/FrameworkEngine/SerialPortPump.h"

#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace qm;

namespace {

// The emulator's end of the console socket, and the two pipes a console window hands over.
struct Ends {
    FileDescriptor emulator, socket;
    FileDescriptor toGuestRead, toGuestWrite, fromGuestRead, fromGuestWrite;

    Ends()
    {
        int pair[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        emulator.reset(pair[0]);
        socket.reset(pair[1]);
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        // Blocking, as the console window's pipes are.
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        toGuestRead.reset(in[0]);
        toGuestWrite.reset(in[1]);
        fromGuestRead.reset(out[0]);
        fromGuestWrite.reset(out[1]);
    }
    SerialPortAttachment attachment() const { return { toGuestRead.get(), fromGuestWrite.get() }; }
};

// Reads until `count` bytes arrived or two seconds passed.
std::string readSome(int fd, size_t count)
{
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (text.size() < count && std::chrono::steady_clock::now() < deadline) {
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buffer[65536];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, size_t(n));
    }
    return text;
}

}

TEST(SerialPortPump, CarriesBytesBothWaysAndLeavesTheAttachmentOpen)
{
    Ends ends;
    {
        SerialPortPump pump(std::move(ends.socket), ends.attachment());
        ASSERT_EQ(::write(ends.emulator.get(), "login: ", 7), 7);
        EXPECT_EQ(readSome(ends.fromGuestRead.get(), 7), "login: ");
        ASSERT_EQ(::write(ends.toGuestWrite.get(), "anna\n", 5), 5);
        EXPECT_EQ(readSome(ends.emulator.get(), 5), "anna\n");

        // More than a pipe holds, read by a slow console: nothing is lost or reordered.
        std::string boot;
        for (int line = 0; boot.size() < 200'000; ++line)
            boot += "[    " + std::to_string(line) + "] kernel line\n";
        std::thread guest([&] {
            for (size_t sent = 0; sent < boot.size();) {
                ssize_t n = ::write(ends.emulator.get(), boot.data() + sent, boot.size() - sent);
                if (n <= 0)
                    break;
                sent += size_t(n);
            }
        });
        std::string seen;
        while (seen.size() < boot.size()) {
            std::string part = readSome(ends.fromGuestRead.get(), 1);
            if (part.empty())
                break;
            seen += part;
        }
        guest.join();
        EXPECT_EQ(seen, boot);
    }
    // Dropping the pump ends it without closing what the console window owns.
    EXPECT_EQ(::fcntl(ends.toGuestRead.get(), F_GETFD) >= 0, true);
    EXPECT_EQ(::fcntl(ends.fromGuestWrite.get(), F_GETFD) >= 0, true);
}

TEST(SerialPortPump, EndsWhenTheEmulatorGoesAndWhenTheWindowCloses)
{
    Ends ends;
    SerialPortPump pump(std::move(ends.socket), ends.attachment());
    // The window closed its input: output still flows.
    ends.toGuestWrite.reset();
    ASSERT_EQ(::write(ends.emulator.get(), "still here", 10), 10);
    EXPECT_EQ(readSome(ends.fromGuestRead.get(), 10), "still here");
    // The console let go of the descriptors it handed over: the pump keeps its own copies, so
    // output still reaches the pipe and nothing reused under those numbers is touched.
    ends.toGuestRead.reset();
    ends.fromGuestWrite.reset();
    FileDescriptor reused(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::write(ends.emulator.get(), "and here", 8), 8);
    EXPECT_EQ(readSome(ends.fromGuestRead.get(), 8), "and here");
    // The emulator ended: the pump stops by itself and its socket is closed.
    ends.emulator.reset();
    // A console that stopped reading never blocks the pump's end (dropped at scope exit).
    ends.fromGuestRead.reset();
}

TEST(SerialPortPump, DroppingItNeverWaitsForAConsoleThatStoppedReading)
{
    Ends ends;
    auto pump = std::make_unique<SerialPortPump>(std::move(ends.socket), ends.attachment());
    // More than the pipe holds, and nobody reads it.
    std::string flood(1 << 20, 'x');
    std::thread guest([&] {
        size_t sent = 0;
        while (sent < flood.size()) {
            ssize_t n = ::send(ends.emulator.get(), flood.data() + sent, flood.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += size_t(n);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto start = std::chrono::steady_clock::now();
    pump.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // Its socket went with it, so the guest's writes end too.
    guest.join();
}
