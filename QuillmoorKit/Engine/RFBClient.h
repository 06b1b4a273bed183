#pragma once

#include "Platform/Core/Error.h"
#include "QuillmoorKit/Engine/RFB.h"
#include "QuillmoorKit/Engine/RFBFramebuffer.h"
#include "QuillmoorKit/Engine/UnixSocketConnection.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qm {

class StreamReader;

enum class RFBErrorKind {
    unsupportedVersion,
    refused,
    unsupportedMessage,
    unsupportedEncoding,
    noSupportedSecurity,
    screenTooLarge
};

class RFBError : public KindedError<RFBErrorKind> {
public:
    static RFBError unsupportedVersion(std::string version);
    static RFBError refused(std::string reason);
    static RFBError unsupportedMessage(uint8_t type);
    static RFBError unsupportedEncoding(int32_t encoding);
    static RFBError noSupportedSecurity();
    // The server asked for a screen beyond the frame buffer's limits.
    static RFBError screenTooLarge(int width, int height);

    bool operator==(const RFBError& other) const { return kind() == other.kind() && text() == other.text(); }

private:
    using KindedError::KindedError;
};

// The client of the engine's display server: RFB 3.8 without authentication, one fixed pixel
// format, Raw and CopyRect plus the pseudo-encodings the server uses. Each connection runs on a
// thread of its own and reports through the callbacks, all called on that thread.
class RFBClient {
public:
    struct Callbacks {
        // After each FramebufferUpdate was applied completely.
        std::function<void(RFBFramebuffer&)> frame;
        std::function<void(int width, int height)> resize;
        std::function<void(const RFB::Cursor&)> cursor;
        std::function<void(const std::string&)> cutText;
        // For each LED State rectangle: the server sends one as the encodings are set and one each
        // time the guest changes its keyboard's lights.
        std::function<void(const RFB::LEDState&)> lights;
        // Once, when the run ends; a null error for an orderly end.
        std::function<void(std::exception_ptr error)> closed;
    };

    // Cut texts and cursors beyond these are read and dropped.
    static constexpr uint32_t maxCutTextBytes = 1u << 20;
    static constexpr int maxCursorSide = 512;

    RFBClient(std::shared_ptr<ByteStream> stream, Callbacks callbacks);
    ~RFBClient();
    RFBClient(const RFBClient&) = delete;
    RFBClient& operator=(const RFBClient&) = delete;

    // Runs the connection on a new thread; once per client.
    void start();
    // The connection's whole life on the calling thread (start() calls it on its own thread).
    void run();
    // Ends the connection; `closed` then reports no error. Any thread, any number of times.
    void stop();

    void sendKey(bool down, uint32_t keysym, uint32_t scancode);
    void sendPointer(RFB::Buttons buttons, int x, int y);
    // False (and nothing sent) until the server has announced that it resizes on request.
    bool requestDesktopSize(int width, int height);
    void sendCutText(const std::string& text);

    bool extendedKeys() const;
    bool desktopResize() const;
    std::vector<RFB::Screen> screens() const;
    std::string desktopName() const;
    // The guest's lights as last reported; none before the first report.
    std::optional<RFB::LEDState> lights() const;
    const std::shared_ptr<RFBFramebuffer>& framebuffer() const { return m_framebuffer; }

private:
    void handshake(StreamReader& reader);
    void readMessage(StreamReader& reader);
    void readUpdate(StreamReader& reader);
    void readRaw(StreamReader& reader, int x, int y, int width, int height);
    void readCursor(StreamReader& reader, int x, int y, int width, int height);
    bool readExtendedDesktopSize(StreamReader& reader, int x, int y, int width, int height);
    void resizeFrame(int width, int height);
    void send(const std::vector<uint8_t>& message);
    void requestUpdate(bool incremental);

    std::shared_ptr<ByteStream> m_stream;
    Callbacks m_callbacks;
    mutable std::mutex m_lock;
    bool m_extendedKeys = false;
    bool m_desktopResize = false;
    std::vector<RFB::Screen> m_screens;
    std::optional<RFB::LEDState> m_lights;
    bool m_stopped = false;
    std::string m_desktopName;
    std::shared_ptr<RFBFramebuffer> m_framebuffer;
    std::vector<uint8_t> m_staging;
    std::thread m_thread;
};

}
