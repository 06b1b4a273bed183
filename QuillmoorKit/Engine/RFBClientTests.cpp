/*
 * Plays scripted server bytes to an RFBClient over a local socket pair and compares its callbacks,
 * final state and sent bytes with what is expected. Script builds the server's side, run() plays
 * it to the end of the stream, and Outcome collects the results. As the script never waits for the
 * client's answers, it must hold the server's messages in the exact order the client reads them.
 * Two tests check the RFB helpers without a connection, and the last one runs the client on its
 * own thread to try stop().
 */
#include "Platform/Core/FileIO.h"
#include "QuillmoorKit/Engine/RFBClient.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace qm;
using Bytes = std::vector<uint8_t>;

namespace {

// The bytes a scripted display server sends.
struct Script {
    Bytes bytes;
    Script& u8(uint32_t v)
    {
        bytes.push_back(uint8_t(v));
        return *this;
    }
    // u8 keeps the low eight bits, so the shifted value needs no mask: u16(640) appends 0x02 and
    // 0x80.
    Script& u16(uint32_t v) { return u8(v >> 8).u8(v); }
    Script& u32(uint32_t v) { return u16(v >> 16).u16(v); }
    Script& text(std::string_view s)
    {
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    Script& fill(size_t n, uint8_t value)
    {
        bytes.insert(bytes.end(), n, value);
        return *this;
    }
    // Version, security None, ServerInit.
    Script& greet(int width, int height, std::string_view name = "QEMU (test)")
    {
        // One security type on offer, type 1, then a security result of 0 for success, then the
        // screen size. All of it can be sent ahead, as the client reads these fields in a fixed
        // order.
        text("RFB 003.008\n").u8(1).u8(1).u32(0).u16(width).u16(height);
        bytes.insert(bytes.end(), std::begin(RFB::pixelFormat), std::end(RFB::pixelFormat));
        return u32(uint32_t(name.size())).text(name);
    }
    // Type 0, one byte of padding and the count. The script must add exactly that many rectangles,
    // or the client takes whatever follows for rectangle headers.
    Script& update(int rects) { return u8(0).u8(0).u16(rects); }
    Script& rect(int x, int y, int w, int h, int32_t encoding)
    {
        // A negative encoding goes out as two's complement: -223 becomes FF FF FF 21.
        return u16(x).u16(y).u16(w).u16(h).u32(uint32_t(encoding));
    }
};

// What the client did with a script: its callbacks and the bytes it sent.
struct Outcome {
    std::exception_ptr error;
    int closedCalls = 0;
    int frames = 0;
    std::vector<std::pair<int, int>> resizes;
    std::vector<RFB::Cursor> cursors;
    std::vector<std::string> cutTexts;
    // What the callback delivered, report by report, while lastLights holds what the getter
    // returned after the run.
    std::vector<RFB::LEDState> lights;
    std::optional<RFB::LEDState> lastLights;
    Bytes sent;
    std::shared_ptr<RFBFramebuffer> framebuffer;
    bool extendedKeys = false;
    bool desktopResize = false;
    std::vector<RFB::Screen> screens;
    std::string desktopName;

    // An exception_ptr can only be looked into by throwing it again. A null error gives an empty
    // text, and an exception that isn't an Error passes through and fails the test.
    std::string errorText() const
    {
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const Error& e) {
            return e.text();
        }
        return "";
    }
};

// The version, the chosen security type and the shared flag, 14 bytes in all. The handshake tests
// compare with its first 12 or 13 bytes when a run ends sooner.
const Bytes clientHello = [] {
    Script s;
    s.text("RFB 003.008\n").u8(1).u8(1);
    return s.bytes;
}();

// What run() in the client sends between the handshake and the first message it reads, in that
// order.
Bytes setupMessages(int width, int height, bool incremental = false)
{
    Bytes out = RFB::setPixelFormat();
    Bytes encodings = RFB::setEncodings(RFB::announcedEncodings);
    Bytes request = RFB::framebufferUpdateRequest(incremental, 0, 0, width, height);
    out.insert(out.end(), encodings.begin(), encodings.end());
    out.insert(out.end(), request.begin(), request.end());
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Runs a client over a script that ends with the end of the stream; `onFrame` runs on the
// client's thread after each update.
Outcome run(const Script& script, std::function<void(RFBClient&, int frame)> onFrame = {})
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw std::runtime_error("socketpair");
    // Each end has one owner: this descriptor holds the server's, the connection the client's.
    FileDescriptor server(fds[1]);
    auto connection = std::make_shared<UnixSocketConnection>(fds[0]);
    Outcome outcome;
    // The callbacks must exist before the client that takes them, so they reach it through a
    // pointer that is filled in before the run starts.
    RFBClient* self = nullptr;
    RFBClient::Callbacks callbacks;
    callbacks.frame = [&](RFBFramebuffer&) {
        ++outcome.frames;
        if (onFrame)
            onFrame(*self, outcome.frames);
    };
    callbacks.resize = [&](int w, int h) { outcome.resizes.emplace_back(w, h); };
    callbacks.cursor = [&](const RFB::Cursor& c) { outcome.cursors.push_back(c); };
    callbacks.cutText = [&](const std::string& t) { outcome.cutTexts.push_back(t); };
    callbacks.lights = [&](const RFB::LEDState& l) { outcome.lights.push_back(l); };
    callbacks.closed = [&](std::exception_ptr e) {
        ++outcome.closedCalls;
        outcome.error = e;
    };
    RFBClient client(connection, callbacks);
    self = &client;
    // Sending and receiving have a thread each, because a script can be larger than the socket's
    // buffers, and a client blocked on a full socket would stop reading. At the end only the
    // sending half is shut down: the client sees the end of the stream while its last messages can
    // still be collected.
    std::thread writer([&] {
        size_t done = 0;
        while (done < script.bytes.size()) {
            ssize_t n = ::send(server.get(), script.bytes.data() + done, script.bytes.size() - done, MSG_NOSIGNAL);
            // A client that gives up closes its end before the script is through. MSG_NOSIGNAL
            // turns that into a failed send instead of a SIGPIPE that would end the test program.
            if (n <= 0)
                break;
            done += size_t(n);
        }
        ::shutdown(server.get(), SHUT_WR);
    });
    // Loops until the client closes its stream, which RFBClient::run() does on every path before
    // it calls closed.
    std::thread reader([&] {
        uint8_t buffer[65536];
        ssize_t n;
        while ((n = ::read(server.get(), buffer, sizeof buffer)) > 0)
            outcome.sent.insert(outcome.sent.end(), buffer, buffer + n);
    });
    // Runs on this thread, so the callbacks fill the outcome without a lock. The sent bytes belong
    // to the reader thread until it is joined.
    client.run();
    writer.join();
    reader.join();
    outcome.framebuffer = client.framebuffer();
    outcome.extendedKeys = client.extendedKeys();
    outcome.desktopResize = client.desktopResize();
    outcome.screens = client.screens();
    outcome.desktopName = client.desktopName();
    outcome.lastLights = client.lights();
    return outcome;
}

}

// Compares the messages byte by byte, including values out of range: a width of 70000 is held at
// 0xFFFF, a pointer at x -5 is sent as 0, a height of 0 as 1, and the € is dropped from the cut
// text, as Latin-1 has no code for it, which leaves a length of 3.
TEST(RFB, ClientMessageLayouts)
{
    struct Case {
        Bytes bytes;
        Bytes expected;
    } cases[] = {
        { RFB::setPixelFormat(), { 0, 0, 0, 0, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0 } },
        { RFB::setEncodings(RFB::announcedEncodings),
            { 2, 0, 0, 7, 0xFF, 0xFF, 0xFE, 0xFE, 0xFF, 0xFF, 0xFE, 0xFB, 0xFF, 0xFF, 0xFE, 0xCC, 0xFF, 0xFF, 0xFF,
                0x21, 0xFF, 0xFF, 0xFF, 0x11, 0, 0, 0, 1, 0, 0, 0, 0 } },
        { RFB::framebufferUpdateRequest(true, 0, 0, 70000, 480), { 3, 1, 0, 0, 0, 0, 0xFF, 0xFF, 0x01, 0xE0 } },
        { RFB::keyEvent(true, 0xFF0D), { 4, 1, 0, 0, 0, 0, 0xFF, 0x0D } },
        { RFB::qemuKeyEvent(false, 0x61, 0x1E), { 255, 0, 0, 0, 0, 0, 0, 0x61, 0, 0, 0, 0x1E } },
        { RFB::pointerEvent({ RFB::Buttons::left | RFB::Buttons::scrollDown }, -5, 300), { 5, 17, 0, 0, 1, 0x2C } },
        { RFB::clientCutText("aé€b"), { 6, 0, 0, 0, 0, 0, 0, 3, 'a', 0xE9, 'b' } },
        { RFB::setDesktopSize(1280, 0, 7),
            { 251, 0, 0x05, 0x00, 0, 1, 1, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0x05, 0x00, 0, 1, 0, 0, 0, 0 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.bytes, c.expected);
}

// A height of 500 is raised to 640, and 5000 at scale 2 is held at 8192. A scale of 0.5 doesn't
// shrink the size: 1001.7 by 801 only comes down to 1000 by 800.
TEST(RFB, GuestDesktopSize)
{
    EXPECT_EQ(RFB::guestDesktopSize(700, 500, 1), (std::pair { 700, 640 }));
    EXPECT_EQ(RFB::guestDesktopSize(1440, 900, 2), (std::pair { 2880, 1800 }));
    EXPECT_EQ(RFB::guestDesktopSize(1001.7, 801, 0.5), (std::pair { 1000, 800 }));
    EXPECT_EQ(RFB::guestDesktopSize(5000, 5000, 2), (std::pair { 8192, 8192 }));
}

TEST(RFBClient, HandshakeFailures)
{
    struct Case {
        Script script;
        std::string error;
        Bytes sent;
    } cases[] = {
        { Script().text("RFB 003.007\n"), "The display uses an unsupported protocol (RFB 003.007).", {} },
        { Script().text("HTTP/1.1 400"), "The display uses an unsupported protocol (HTTP/1.1 400).", {} },
        { Script().text("RFB 003.008\n").u8(2).u8(2).u8(16),
            "The display requires a sign-in Quillmoor doesn't support.",
            Bytes(clientHello.begin(), clientHello.begin() + 12) },
        { Script().text("RFB 003.008\n").u8(0).u32(0), "The display refused the connection.",
            Bytes(clientHello.begin(), clientHello.begin() + 12) },
        { Script().text("RFB 003.889\n").u8(1).u8(1).u32(1).u32(8).text("Too many"), "Too many",
            Bytes(clientHello.begin(), clientHello.begin() + 13) },
    };
    for (const auto& c : cases) {
        Outcome outcome = run(c.script);
        EXPECT_EQ(outcome.closedCalls, 1);
        EXPECT_EQ(outcome.errorText(), c.error);
        EXPECT_EQ(outcome.sent, c.sent) << c.error;
    }
}

TEST(RFBClient, HandshakeThenSetupThenOrderlyEnd)
{
    // The script ends right after the server's greeting, so the client has sent its setup and is
    // waiting for a message when the stream ends. That gives a null error.
    Outcome outcome = run(Script().greet(640, 480, "QEMU (Win11)"));
    EXPECT_EQ(outcome.closedCalls, 1);
    EXPECT_EQ(outcome.error, nullptr);
    EXPECT_EQ(outcome.desktopName, "QEMU (Win11)");
    EXPECT_EQ(outcome.resizes, (std::vector<std::pair<int, int>> { { 640, 480 } }));
    EXPECT_EQ(outcome.sent, concat({ clientHello, setupMessages(640, 480) }));
}

TEST(RFBClient, UpdatesResizeAndRequestPolicy)
{
    Script script;
    script.greet(1024, 768);
    // An empty update: a frame and an incremental request.
    script.update(0);
    // A same-size DesktopSize still resizes, and the next request is full.
    script.update(1).rect(0, 0, 1024, 768, -223);
    // Extended desktop size to the same size: flags only.
    script.update(1).rect(0, 0, 1024, 768, -308).u8(1).fill(3, 0).u32(5).u16(0).u16(0).u16(1024).u16(768).u32(0);
    // Our own request refused (reason 1, status 3): flags only.
    script.update(1).rect(1, 3, 800, 600, -308).u8(1).fill(3, 0).u32(9).u16(0).u16(0).u16(800).u16(600).u32(0);
    // Raw at x 1000 of 1024, width 100: 24 pixels per row are kept.
    script.update(2).rect(1000, 10, 100, 2, 0).fill(100 * 2 * 4, 0x7F).rect(0, 0, 0, 0, -258);
    // The server changes the size.
    script.update(1).rect(0, 0, 800, 600, -308).u8(1).fill(3, 0).u32(9).u16(0).u16(0).u16(800).u16(600).u32(0);

    std::vector<RFB::Rect> dirtyAfterRaw;
    RFBFrameMirror mirror;
    Outcome outcome = run(script, [&](RFBClient& client, int frame) {
        // Frame 5 is the update with the raw rectangle. Its dirty area is read before this frame
        // is copied; the earlier frames were copied out already, so just the raw pixels remain.
        if (frame == 5)
            dirtyAfterRaw = client.framebuffer()->dirtyRects();
        client.framebuffer()->copy(mirror);
    });
    EXPECT_EQ(outcome.error, nullptr);
    EXPECT_EQ(outcome.frames, 6);
    // The first entry comes from the handshake, the second from the DesktopSize of the same size
    // and the third from the last update. The two flags-only updates add none.
    EXPECT_EQ(outcome.resizes, (std::vector<std::pair<int, int>> { { 1024, 768 }, { 1024, 768 }, { 800, 600 } }));
    EXPECT_TRUE(outcome.extendedKeys);
    EXPECT_TRUE(outcome.desktopResize);
    EXPECT_EQ(outcome.screens, (std::vector<RFB::Screen> { { 9, 0, 0, 800, 600, 0 } }));
    EXPECT_EQ(dirtyAfterRaw, (std::vector<RFB::Rect> { { 1000, 10, 24, 2 } }));
    // One request follows each of the six updates. Those after the second and the last are full,
    // since these updates resized the frame; the other four are incremental.
    EXPECT_EQ(outcome.sent,
        concat({ clientHello, setupMessages(1024, 768), RFB::framebufferUpdateRequest(true, 0, 0, 1024, 768),
            RFB::framebufferUpdateRequest(false, 0, 0, 1024, 768), RFB::framebufferUpdateRequest(true, 0, 0, 1024, 768),
            RFB::framebufferUpdateRequest(true, 0, 0, 1024, 768), RFB::framebufferUpdateRequest(true, 0, 0, 1024, 768),
            RFB::framebufferUpdateRequest(false, 0, 0, 800, 600) }));
}

TEST(RFBClient, RawPixelsLandInPlace)
{
    Script script;
    script.greet(4, 3);
    script.update(1).rect(1, 1, 3, 2, 0);
    // Each pixel has its own bytes, so a wrong row length or offset would show. The sixth one,
    // with i = 5, belongs at (3, 2) and reads 0x051525; the fourth byte, 0xEE, must not appear.
    for (int i = 0; i < 6; ++i)
        script.u8(i).u8(0x10 + i).u8(0x20 + i).u8(0xEE);
    Outcome outcome = run(script);
    // Outside the rectangle, so still zero.
    EXPECT_EQ(outcome.framebuffer->pixel(0, 0), 0u);
    EXPECT_EQ(outcome.framebuffer->pixel(1, 1), 0x001020u);
    EXPECT_EQ(outcome.framebuffer->pixel(3, 2), 0x051525u);
}

TEST(RFBClient, CursorMaskAndCutText)
{
    Script script;
    script.greet(64, 64);
    // A 10x2 cursor: mask rows of 2 bytes, most significant bit first.
    script.update(2).rect(3, 4, 10, 2, -239);
    // The first mask row, 0x80 0x40, shows columns 0 and 9; the second, 0x40 0x00, shows column 1.
    // All pixels are sent as 0x55, so the differences checked below come from the mask alone.
    script.fill(10 * 2 * 4, 0x55).u8(0x80).u8(0x40).u8(0x40).u8(0x00);
    // A cursor of no size has no payload, yet it is still reported, with empty pixels.
    script.rect(0, 0, 0, 0, -239);
    script.u8(3).fill(3, 0).u32(3).u8('a').u8(0xE9).u8('z');
    // A bell, which is its type byte alone, then a colour map of two entries with 12 bytes of
    // data. If the client skipped too few of them, it would take a 9 for a message type and the
    // run would end with an error.
    script.u8(2).u8(1).u8(0).u16(0).u16(2).fill(12, 9);
    Outcome outcome = run(script);
    EXPECT_EQ(outcome.error, nullptr);
    ASSERT_EQ(outcome.cursors.size(), 2u);
    const auto& cursor = outcome.cursors[0];
    EXPECT_EQ(cursor.hotX, 3);
    EXPECT_EQ(cursor.hotY, 4);
    auto alpha = [&](int x, int y) { return cursor.pixels[size_t(y * 10 + x) * 4 + 3]; };
    EXPECT_EQ(alpha(0, 0), 255);
    EXPECT_EQ(cursor.pixels[0], 0x55);
    EXPECT_EQ(alpha(1, 0), 0);
    EXPECT_EQ(alpha(9, 0), 255);
    EXPECT_EQ(alpha(1, 1), 255);
    EXPECT_EQ(alpha(0, 1), 0);
    // The first byte of pixel (1, 0), which the mask hides: its colour is cleared too, although
    // 0x55 was sent.
    EXPECT_EQ(cursor.pixels[4], 0);
    EXPECT_EQ(outcome.cursors[1], (RFB::Cursor { 0, 0, 0, 0, {} }));
    EXPECT_EQ(outcome.cutTexts, std::vector<std::string> { "aéz" });
}

// QEMU's LED State rectangles: 1 by 1 at the origin, one byte of lights, alone in their update or
// beside others; the bits above Caps Lock carry nothing. A rectangle cut short ends the run.
TEST(RFBClient, LightsOfTheGuestKeyboard)
{
    Script script;
    script.greet(64, 48);
    script.update(1).rect(0, 0, 1, 1, -261).u8(0);
    script.update(2).rect(0, 0, 1, 1, -261).u8(2).rect(0, 0, 64, 48, -258);
    // The low three bits of 0xFD are 101, so the first and third lights are on and the second is
    // off.
    script.update(1).rect(0, 0, 1, 1, -261).u8(0xFD);
    // The byte of lights is missing. The client meets the end of the stream inside the rectangle,
    // so it reports neither lights nor a fourth frame, and the error stays null.
    script.update(1).rect(0, 0, 1, 1, -261);
    Outcome outcome = run(script);
    EXPECT_EQ(outcome.error, nullptr) << outcome.errorText();
    EXPECT_EQ(outcome.lights, (std::vector<RFB::LEDState> { {}, { false, true, false }, { true, false, true } }));
    EXPECT_EQ(outcome.lastLights, (RFB::LEDState { true, false, true }));
    EXPECT_EQ(outcome.frames, 3);
    EXPECT_TRUE(outcome.extendedKeys);
    EXPECT_EQ(RFB::encoding(-261), RFB::Encoding::ledState);
    // Without a report there is no value at all, which differs from a report with every light off.
    EXPECT_EQ(run(Script().greet(8, 8)).lastLights, std::nullopt);
}

// Each case is fatal: the client can't tell how long an unknown message or rectangle is, and it
// won't hold a screen beyond the limits, whether that comes in the greeting or in a later
// DesktopSize.
TEST(RFBClient, UnknownMessagesAndOversizedRequests)
{
    struct Case {
        Script script;
        std::string error;
    } cases[] = {
        { Script().greet(8, 8).u8(7), "The display sent an unknown message (7)." },
        { Script().greet(8, 8).update(1).rect(0, 0, 1, 1, -224), "The display sent an unknown encoding (-224)." },
        { Script().greet(65535, 65535),
            "The display asked for a screen larger than Quillmoor can show (65535 × 65535)." },
        { Script().greet(8, 8).update(1).rect(0, 0, 20000, 20000, -223),
            "The display asked for a screen larger than Quillmoor can show (20000 × 20000)." },
    };
    for (const auto& c : cases) {
        Outcome outcome = run(c.script);
        EXPECT_EQ(outcome.errorText(), c.error);
        EXPECT_EQ(outcome.closedCalls, 1);
    }

    // Oversized cut texts and cursors are read past, not kept.
    Script script;
    // One byte above the limit, so this is the shortest cut text that gets dropped.
    script.greet(8, 8).u8(3).fill(3, 0).u32(RFBClient::maxCutTextBytes + 1).fill(RFBClient::maxCutTextBytes + 1, 'x');
    // At 600 wide the cursor exceeds the limit of 512 per side. Its single row has 2400 bytes of
    // pixels and 600 / 8 = 75 bytes of mask, and the client has to skip both.
    script.update(1).rect(0, 0, 600, 1, -239).fill(600 * 4 + 75, 0xFF);
    // An empty update after the skipped data: it is read as the second frame only if exactly the
    // right number of bytes was passed over.
    script.update(0);
    Outcome outcome = run(script);
    EXPECT_EQ(outcome.error, nullptr);
    EXPECT_TRUE(outcome.cutTexts.empty());
    EXPECT_TRUE(outcome.cursors.empty());
    EXPECT_EQ(outcome.frames, 2);
}

TEST(RFBClient, SendersFollowWhatTheServerAnnounced)
{
    Script script;
    script.greet(640, 480);
    script.update(0);
    script.update(2)
        .rect(0, 0, 0, 0, -258)
        .rect(0, 0, 640, 480, -308)
        .u8(1)
        .fill(3, 0)
        .u32(4)
        .u16(0)
        .u16(0)
        .u16(640)
        .u16(480)
        .u32(0);
    std::vector<bool> resizeAccepted;
    // Sends the same key and size request after both updates. After the first nothing has been
    // announced, so the key, which has no keysym, is dropped and the resize returns false. The
    // second update brings both announcements, and both messages go out.
    Outcome outcome = run(script, [&](RFBClient& client, int frame) {
        client.sendKey(true, 0, 0x1C);
        resizeAccepted.push_back(client.requestDesktopSize(1280, 800));
        if (frame == 2) {
            // Without a scancode the plain key event is used, even though extended keys are
            // announced by now.
            client.sendKey(false, 0xFF0D, 0);
            client.sendPointer({ RFB::Buttons::right }, 10, 20);
            client.sendCutText("hi");
            // A side of zero is turned down although the server resizes on request, and nothing is
            // sent.
            EXPECT_FALSE(client.requestDesktopSize(0, 800));
        }
    });
    EXPECT_EQ(resizeAccepted, (std::vector { false, true }));
    // What the frame callback sends stands before the request that follows that update. The resize
    // carries id 4, that of the first screen the server listed.
    EXPECT_EQ(outcome.sent,
        concat({ clientHello, setupMessages(640, 480), RFB::framebufferUpdateRequest(true, 0, 0, 640, 480),
            RFB::qemuKeyEvent(true, 0, 0x1C), RFB::setDesktopSize(1280, 800, 4), RFB::keyEvent(false, 0xFF0D),
            RFB::pointerEvent({ RFB::Buttons::right }, 10, 20), RFB::clientCutText("hi"),
            RFB::framebufferUpdateRequest(true, 0, 0, 640, 480) }));
}

TEST(RFBClient, StopDuringStreamingEndsWithoutError)
{
    // The server's end stays open and silent after the greeting, so the client keeps waiting for a
    // message until stop() ends the run.
    auto [client, server] = UnixSocketConnection::pair();
    Script script;
    script.greet(16, 16);
    server->write(std::span<const uint8_t>(script.bytes));
    // These are declared before the client, so they are still there while its destructor waits for
    // the thread that uses them.
    std::mutex lock;
    std::condition_variable changed;
    int resizes = 0, closedCalls = 0;
    std::exception_ptr error;
    RFBClient::Callbacks callbacks;
    callbacks.resize = [&](int, int) {
        std::lock_guard guard(lock);
        ++resizes;
        changed.notify_all();
    };
    callbacks.closed = [&](std::exception_ptr e) {
        std::lock_guard guard(lock);
        ++closedCalls;
        error = e;
        changed.notify_all();
    };
    RFBClient rfb(client, callbacks);
    rfb.start();
    // Declared after the client and so released before it is destroyed, even when an ASSERT
    // returns early. Otherwise the destructor could wait for a thread that is itself waiting for
    // this lock in a callback.
    std::unique_lock guard(lock);
    // The resize is the last step of the handshake, so stop() comes after it. The time limit makes
    // a client that hangs fail the test here.
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(5), [&] { return resizes == 1; }));
    // The closed callback takes this lock on the client's thread, so it is given up during stop().
    guard.unlock();
    rfb.stop();
    guard.lock();
    // The condition looks at the count, so it also holds if closed was called before the wait
    // began.
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(5), [&] { return closedCalls == 1; }));
    EXPECT_EQ(error, nullptr);
}
