/*
 * Drives the client side of an RFB connection over a byte stream. run() does the handshake, sends
 * the pixel format, the encodings and a full update request, then reads server messages until
 * something throws. Rectangles change the frame buffer as they are read; after the last one of an
 * update the frame callback runs and the next request goes out. The senders write to the same
 * stream and choose their message by what the server has announced. That announced state is kept
 * under m_lock, because the reading thread sets it while other threads may ask for it.
 */
#include "QuillmoorKit/Engine/RFBClient.h"

#include "Platform/Text/Text.h"
#include "Platform/Text/UnicodeText.h"
#include "QuillmoorKit/Engine/StreamReader.h"

#include <algorithm>
#include <pthread.h>

namespace qm {

RFBError RFBError::unsupportedVersion(std::string version)
{
    return RFBError(RFBErrorKind::unsupportedVersion, "The display uses an unsupported protocol (" + version + ").");
}

RFBError RFBError::refused(std::string reason)
{
    // A reason of length zero is legal on the wire, so a fixed sentence keeps the error from being
    // blank.
    return RFBError(RFBErrorKind::refused, reason.empty() ? "The display refused the connection." : std::move(reason));
}

RFBError RFBError::unsupportedMessage(uint8_t type)
{
    return RFBError(
        RFBErrorKind::unsupportedMessage, "The display sent an unknown message (" + std::to_string(type) + ").");
}

RFBError RFBError::unsupportedEncoding(int32_t encoding)
{
    return RFBError(
        RFBErrorKind::unsupportedEncoding, "The display sent an unknown encoding (" + std::to_string(encoding) + ").");
}

RFBError RFBError::noSupportedSecurity()
{
    return RFBError(RFBErrorKind::noSupportedSecurity, "The display requires a sign-in Quillmoor doesn't support.");
}

RFBError RFBError::screenTooLarge(int width, int height)
{
    return RFBError(RFBErrorKind::screenTooLarge,
        "The display asked for a screen larger than Quillmoor can show (" + std::to_string(width) + " × "
            + std::to_string(height) + ").");
}

// RFB numbers are big-endian: the bytes 0x02 0x80 give 640. The caller must have two readable
// bytes at p.
static uint16_t be16(const uint8_t* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}
static uint32_t be32(const uint8_t* p)
{
    // The top bytes are widened before the shift; as a plain int, 0x80 shifted by 24 would run
    // into the sign bit.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

static std::string utf8Text(const std::vector<uint8_t>& bytes)
{
    return UnicodeText::repairedUTF8({ reinterpret_cast<const char*>(bytes.data()), bytes.size() });
}

static std::string latin1Text(const std::vector<uint8_t>& bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (uint8_t c : bytes) {
        if (c < 0x80) {
            out.push_back(char(c));
        } else {
            // Latin-1 codes are the first 256 code points, so 0x80 and above take exactly two
            // bytes in UTF-8: 0xE9 (é) becomes 0xC3 0xA9.
            out.push_back(char(0xC0 | c >> 6));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// A reason: its length, then the text, of which at most 4096 bytes are read.
static std::string readReason(StreamReader& reader)
{
    // A longer reason leaves its tail in the stream. Both callers throw right after this, so
    // nothing is parsed from that position.
    uint32_t length = be32(reader.read(4).data());
    return utf8Text(reader.read(std::min<uint32_t>(length, 4096)));
}

RFBClient::RFBClient(std::shared_ptr<ByteStream> stream, Callbacks callbacks)
    : m_stream(std::move(stream))
    , m_callbacks(std::move(callbacks))
    , m_framebuffer(std::make_shared<RFBFramebuffer>(0, 0))
{
}

RFBClient::~RFBClient()
{
    // Closing the stream ends a read the thread may be blocked in, without which join() could wait
    // forever. A std::thread still joinable when destroyed would terminate the program.
    stop();
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
}

void RFBClient::start()
{
    // Assigning to a std::thread that is still joinable calls std::terminate, hence one start per
    // client.
    m_thread = std::thread([this] {
        // Linux thread names hold 15 bytes.
        pthread_setname_np(pthread_self(), "Quillmoor Displ");
        run();
    });
}

void RFBClient::stop()
{
    {
        // The flag has to be set before the close: the close makes the reading side fail, and
        // run() then looks at the flag to decide whether that failure is reported.
        std::lock_guard lock(m_lock);
        m_stopped = true;
    }
    m_stream->close();
}

void RFBClient::run()
{
    std::exception_ptr failure;
    bool orderly = false;
    try {
        StreamReader reader(m_stream);
        handshake(reader);
        send(RFB::setPixelFormat());
        send(RFB::setEncodings(RFB::announcedEncodings));
        requestUpdate(false);
        // Only an exception leaves this loop, so the end of the stream, a protocol error and
        // stop() all arrive in the handlers below.
        for (;;)
            readMessage(reader);
    } catch (const UnixSocketError& error) {
        // The end of the stream counts as orderly wherever it falls, even in the middle of a
        // rectangle or of the handshake.
        orderly = error.kind() == UnixSocketErrorKind::closed;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    bool wasStopped;
    {
        std::lock_guard lock(m_lock);
        // Taken before the flag is overwritten: if stop() came first, closed gets a null error
        // whatever was caught.
        wasStopped = m_stopped;
        m_stopped = true;
    }
    m_stream->close();
    if (m_callbacks.closed)
        m_callbacks.closed(orderly || wasStopped ? nullptr : failure);
}

void RFBClient::handshake(StreamReader& reader)
{
    std::vector<uint8_t> version = reader.read(12);
    std::string text(version.begin(), version.end());
    // The digits at index 8 to 10 are checked before std::stoi, which throws on text that is no
    // number. 003.007 is turned down; 003.008 and 003.889 pass, and both get the same fixed
    // version as the answer.
    bool supported = text.starts_with("RFB 003.")
        && std::all_of(text.begin() + 8, text.begin() + 11, [](char c) { return c >= '0' && c <= '9'; })
        && std::stoi(text.substr(8, 3)) >= 8;
    if (!supported) {
        // The twelve bytes can be anything, such as the start of an HTTP reply, so they are made
        // valid UTF-8 before they go into a message.
        std::string shown = utf8Text(version);
        throw RFBError::unsupportedVersion(std::string(Text::trimmed(shown, " \t\r\n")));
    }
    m_stream->write(RFB::protocolVersion);

    uint8_t count = reader.read(1)[0];
    // With no security types to offer, the server sends its reason in place of the list.
    if (count == 0)
        throw RFBError::refused(readReason(reader));
    std::vector<uint8_t> types = reader.read(count);
    // Type 1 is None, the one kind of security this client can complete; it is picked wherever it
    // stands in the list.
    if (std::find(types.begin(), types.end(), uint8_t(1)) == types.end())
        throw RFBError::noSupportedSecurity();
    send({ 1 });

    std::vector<uint8_t> result = reader.read(4);
    if (be32(result.data()) != 0)
        throw RFBError::refused(readReason(reader));
    // ClientInit with the shared flag set, which asks the server to leave its other viewers
    // connected.
    send({ 1 });

    // Width and height take bytes 0 to 3 and the name's length bytes 20 to 23. The server's own
    // pixel format between them is passed over, as run() sets a fixed one next.
    std::vector<uint8_t> init = reader.read(24);
    int width = be16(init.data());
    int height = be16(init.data() + 2);
    uint32_t nameLength = be32(init.data() + 20);
    std::string name = utf8Text(reader.read(std::min<uint32_t>(nameLength, 65536)));
    // The rest of an overlong name must still be consumed, or its bytes would be taken for
    // messages.
    if (nameLength > 65536)
        reader.skip(nameLength - 65536);
    {
        std::lock_guard lock(m_lock);
        m_desktopName = std::move(name);
    }
    resizeFrame(width, height);
}

void RFBClient::resizeFrame(int width, int height)
{
    // Checked first, so that neither the frame buffer nor the callback gets a size beyond the
    // limits. The throw ends the connection.
    if (!RFBFramebuffer::fits(width, height))
        throw RFBError::screenTooLarge(width, height);
    m_framebuffer->resize(width, height);
    if (m_callbacks.resize)
        m_callbacks.resize(width, height);
}

// Reads one whole message. RFB has no common length field to skip by, so each case must consume
// its message to the last byte, and an unknown type can only end the connection.
void RFBClient::readMessage(StreamReader& reader)
{
    uint8_t type = reader.read(1)[0];
    switch (type) {
    case 0:
        readUpdate(reader);
        return;
    case 1: {
        std::vector<uint8_t> header = reader.read(5);
        // Six bytes per colour follow the count: 2 colours skip 12 bytes. The client sets a
        // true-colour format, so colour maps have no use here.
        reader.skip(uint64_t(be16(header.data() + 3)) * 6);
        return;
    }
    case 2:
        return;
    case 3: {
        std::vector<uint8_t> header = reader.read(7);
        uint32_t length = be32(header.data() + 3);
        // The length is whatever 32-bit number the server sent, so it is compared before a buffer
        // of that size is made.
        if (length > maxCutTextBytes) {
            reader.skip(length);
            return;
        }
        std::string text = latin1Text(reader.read(length));
        if (m_callbacks.cutText)
            m_callbacks.cutText(text);
        return;
    }
    default:
        throw RFBError::unsupportedMessage(type);
    }
}

// Applies the rectangles in order, then reports the frame and asks for the next update. An
// exception midway skips both, though rectangles already applied stay in the frame buffer.
void RFBClient::readUpdate(StreamReader& reader)
{
    std::vector<uint8_t> header = reader.read(3);
    int count = be16(header.data() + 1);
    bool resized = false;
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> rect = reader.read(12);
        int x = be16(rect.data());
        int y = be16(rect.data() + 2);
        int width = be16(rect.data() + 4);
        int height = be16(rect.data() + 6);
        // Pseudo-encodings are negative numbers: 0xFFFFFF21 on the wire is -223.
        auto encoding = int32_t(be32(rect.data() + 8));
        switch (encoding) {
        case int32_t(RFB::Encoding::raw):
            readRaw(reader, x, y, width, height);
            break;
        case int32_t(RFB::Encoding::copyRect): {
            std::vector<uint8_t> source = reader.read(4);
            m_framebuffer->copyRect(be16(source.data()), be16(source.data() + 2), x, y, width, height);
            break;
        }
        case int32_t(RFB::Encoding::desktopSize):
            // The rectangle's own width and height are the new size and no payload follows. An
            // unchanged size is treated as a resize too.
            resizeFrame(width, height);
            resized = true;
            break;
        case int32_t(RFB::Encoding::cursor):
            readCursor(reader, x, y, width, height);
            break;
        case int32_t(RFB::Encoding::qemuExtendedKeyEvent): {
            // The rectangle has no payload; its arrival is the announcement.
            std::lock_guard lock(m_lock);
            m_extendedKeys = true;
            break;
        }
        case int32_t(RFB::Encoding::ledState): {
            auto lights = RFB::LEDState::fromByte(reader.read(1)[0]);
            {
                // Released before the callback, which may then call lights(); m_lock isn't
                // recursive.
                std::lock_guard lock(m_lock);
                m_lights = lights;
            }
            if (m_callbacks.lights)
                m_callbacks.lights(lights);
            break;
        }
        case int32_t(RFB::Encoding::extendedDesktopSize):
            if (readExtendedDesktopSize(reader, x, y, width, height))
                resized = true;
            break;
        default:
            throw RFBError::unsupportedEncoding(encoding);
        }
    }
    if (m_callbacks.frame)
        m_callbacks.frame(*m_framebuffer);
    // An incremental request brings only what the server sees as changed, so a resized frame is
    // asked for in full.
    requestUpdate(!resized);
}

// Consumes the whole payload even where it lies outside the frame, since the next rectangle's
// header follows directly.
void RFBClient::readRaw(StreamReader& reader, int x, int y, int width, int height)
{
    size_t rowBytes = size_t(width) * 4;
    // Nothing follows an empty rectangle, and a row of zero bytes would divide by zero below.
    if (rowBytes == 0 || height == 0)
        return;
    int frameWidth = m_framebuffer->width();
    int frameHeight = m_framebuffer->height();
    if (x >= frameWidth || y >= frameHeight) {
        reader.skip(uint64_t(rowBytes) * uint64_t(height));
        return;
    }
    // The part inside the frame: at x 1000 of 1024, a width of 100 keeps 24 columns.
    int cols = std::min(width, frameWidth - x);
    int rows = std::min(height, frameHeight - y);
    // A bounded staging buffer, small enough to stay in cache between the read and the copy;
    // the payload is never held whole, whatever size the server announces.
    constexpr size_t stagingBytes = 256 * 1024;
    // A width of 1024 makes rows of 4096 bytes and chunks of 64 rows. Even the widest 16-bit
    // width, 65535, needs 262140 bytes, so one row still fits in the 262144.
    int chunkRows = int(std::max<size_t>(1, stagingBytes / rowBytes));
    m_staging.resize(size_t(chunkRows) * rowBytes);
    for (int row = 0; row < height; row += chunkRows) {
        int n = std::min(chunkRows, height - row);
        reader.readInto(std::span<uint8_t>(m_staging.data(), size_t(n) * rowBytes));
        // Zero or negative once a chunk starts below the frame; its rows are read but not written.
        // With 70 rows inside and chunks of 64, the second chunk writes 6.
        int visible = std::min(n, rows - row);
        if (visible > 0)
            m_framebuffer->write(x, y + row, cols, visible, m_staging.data(), rowBytes);
    }
}

void RFBClient::readCursor(StreamReader& reader, int x, int y, int width, int height)
{
    // Mask rows are padded to whole bytes: 10 columns take 2.
    size_t maskRow = size_t(width + 7) / 8;
    uint64_t pixelBytes = uint64_t(width) * uint64_t(height) * 4;
    uint64_t maskBytes = uint64_t(maskRow) * uint64_t(height);
    if (width > maxCursorSide || height > maxCursorSide) {
        reader.skip(pixelBytes + maskBytes);
        return;
    }
    std::vector<uint8_t> pixels = reader.read(size_t(pixelBytes));
    std::vector<uint8_t> mask = reader.read(size_t(maskBytes));
    // Starts all zero, so pixels the mask leaves out end up transparent and without colour. x and
    // y are the hot spot here, not a position on the screen.
    RFB::Cursor cursor { width, height, x, y, std::vector<uint8_t>(size_t(pixelBytes), 0) };
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
            uint8_t bits = mask[size_t(row) * maskRow + size_t(col) / 8];
            // The leftmost pixel is the highest bit: column 9 is bit 0x40 of the row's second
            // byte.
            if (!(bits & (0x80 >> (col % 8))))
                continue;
            size_t offset = (size_t(row) * size_t(width) + size_t(col)) * 4;
            cursor.pixels[offset] = pixels[offset];
            cursor.pixels[offset + 1] = pixels[offset + 1];
            cursor.pixels[offset + 2] = pixels[offset + 2];
            cursor.pixels[offset + 3] = 255;
        }
    }
    if (m_callbacks.cursor)
        m_callbacks.cursor(cursor);
}

// Returns true only if the frame took a new size, which makes readUpdate() request it in full.
bool RFBClient::readExtendedDesktopSize(StreamReader& reader, int x, int y, int width, int height)
{
    std::vector<uint8_t> header = reader.read(4);
    std::vector<uint8_t> bytes = reader.read(size_t(header[0]) * 16);
    std::vector<RFB::Screen> screens;
    for (size_t i = 0; i < header[0]; ++i) {
        const uint8_t* p = bytes.data() + i * 16;
        screens.push_back({ be32(p), be16(p + 4), be16(p + 6), be16(p + 8), be16(p + 10), be32(p + 12) });
    }
    {
        // Stored before the status is looked at: even a refusal shows that the server knows resize
        // requests.
        std::lock_guard lock(m_lock);
        m_desktopResize = true;
        m_screens = std::move(screens);
    }
    // x is the reason and y the status: 1 with a non-zero status is our own request refused.
    if ((x == 1 && y != 0) || width == 0 || height == 0)
        return false;
    // Unlike with DesktopSize, an unchanged size is no resize here, so the next request stays
    // incremental.
    if (width == m_framebuffer->width() && height == m_framebuffer->height())
        return false;
    resizeFrame(width, height);
    return true;
}

void RFBClient::send(const std::vector<uint8_t>& message)
{
    m_stream->write(std::span<const uint8_t>(message));
}

void RFBClient::requestUpdate(bool incremental)
{
    send(RFB::framebufferUpdateRequest(incremental, 0, 0, m_framebuffer->width(), m_framebuffer->height()));
}

void RFBClient::sendKey(bool down, uint32_t keysym, uint32_t scancode)
{
    try {
        // The scancode form is preferred once announced. Before that, a key without a keysym is
        // dropped, as the plain event has nothing else to name it by.
        if (scancode != 0 && extendedKeys())
            send(RFB::qemuKeyEvent(down, keysym, scancode));
        else if (keysym != 0)
            send(RFB::keyEvent(down, keysym));
    } catch (const std::exception&) {
        // A broken connection shows itself on the reading side.
    }
}

void RFBClient::sendPointer(RFB::Buttons buttons, int x, int y)
{
    try {
        send(RFB::pointerEvent(buttons, x, y));
    } catch (const std::exception&) {
    }
}

bool RFBClient::requestDesktopSize(int width, int height)
{
    uint32_t screenID = 0;
    {
        // Held only to pick the screen, not during the write, so a slow stream doesn't block the
        // getters. An empty list leaves the id at 0.
        std::lock_guard lock(m_lock);
        if (width <= 0 || height <= 0 || !m_desktopResize)
            return false;
        if (!m_screens.empty())
            screenID = m_screens.front().id;
    }
    try {
        send(RFB::setDesktopSize(width, height, screenID));
    } catch (const std::exception&) {
    }
    // True means the request was due, not that the size changed: a failed write gives true as
    // well, and the server's answer comes later as an extended desktop size rectangle.
    return true;
}

void RFBClient::sendCutText(const std::string& text)
{
    try {
        send(RFB::clientCutText(text));
    } catch (const std::exception&) {
    }
}

bool RFBClient::extendedKeys() const
{
    std::lock_guard lock(m_lock);
    return m_extendedKeys;
}

bool RFBClient::desktopResize() const
{
    std::lock_guard lock(m_lock);
    return m_desktopResize;
}

std::vector<RFB::Screen> RFBClient::screens() const
{
    // The list is copied under the lock, because the reading thread replaces it with each extended
    // desktop size rectangle.
    std::lock_guard lock(m_lock);
    return m_screens;
}

std::string RFBClient::desktopName() const
{
    std::lock_guard lock(m_lock);
    return m_desktopName;
}

std::optional<RFB::LEDState> RFBClient::lights() const
{
    std::lock_guard lock(m_lock);
    return m_lights;
}

}
