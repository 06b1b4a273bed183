#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The RFB (VNC) wire types and the client's messages, as the engine's display server speaks them.
namespace qm::RFB {

enum class Encoding : int32_t {
    raw = 0,
    copyRect = 1,
    desktopSize = -223,
    cursor = -239,
    qemuExtendedKeyEvent = -258,
    ledState = -261,
    extendedDesktopSize = -308,
};

// Nothing for a number that is not one of the encodings above.
std::optional<Encoding> encoding(int32_t value);

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool isEmpty() const { return width < 1 || height < 1; }
    int64_t area() const { return isEmpty() ? 0 : int64_t(width) * height; }
    Rect unionWith(const Rect& other) const;
    Rect clamped(int frameWidth, int frameHeight) const;

    bool operator==(const Rect&) const = default;
};

struct Screen {
    uint32_t id = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    uint32_t flags = 0;
    bool operator==(const Screen&) const = default;
};

// Pixels are blue, green, red, alpha; alpha 255, or all four bytes 0 where transparent.
struct Cursor {
    int width = 0;
    int height = 0;
    int hotX = 0;
    int hotY = 0;
    std::vector<uint8_t> pixels;
    bool operator==(const Cursor&) const = default;
};

// The guest keyboard's lights, from the one byte of an LED State pseudo-rectangle: bit 0 Scroll
// Lock, bit 1 Num Lock, bit 2 Caps Lock; the other bits carry nothing.
struct LEDState {
    bool scrollLock = false;
    bool numLock = false;
    bool capsLock = false;

    static LEDState fromByte(uint8_t byte) { return { (byte & 1) != 0, (byte & 2) != 0, (byte & 4) != 0 }; }
    bool operator==(const LEDState&) const = default;
};

struct ServerInit {
    int width = 0;
    int height = 0;
    std::string name;
    bool operator==(const ServerInit&) const = default;
};

// The pointer's button mask.
struct Buttons {
    uint8_t rawValue = 0;

    static constexpr uint8_t left = 1;
    static constexpr uint8_t middle = 2;
    static constexpr uint8_t right = 4;
    static constexpr uint8_t scrollUp = 8;
    static constexpr uint8_t scrollDown = 16;
    static constexpr uint8_t scrollLeft = 32;
    static constexpr uint8_t scrollRight = 64;

    bool contains(uint8_t button) const { return (rawValue & button) == button; }
    bool operator==(const Buttons&) const = default;
};

inline constexpr std::string_view protocolVersion = "RFB 003.008\n";

// The one pixel format the client uses: 32 bits per pixel, little-endian, so each pixel arrives
// as blue, green, red and a byte that carries nothing.
inline constexpr uint8_t pixelFormat[16] = { 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0 };

// The encodings the client announces, in this order.
inline constexpr int32_t announcedEncodings[7] = { -258, -261, -308, -223, -239, 1, 0 };

std::vector<uint8_t> setPixelFormat();
std::vector<uint8_t> setEncodings(std::span<const int32_t> encodings);
std::vector<uint8_t> framebufferUpdateRequest(bool incremental, int x, int y, int width, int height);
std::vector<uint8_t> keyEvent(bool down, uint32_t keysym);
std::vector<uint8_t> qemuKeyEvent(bool down, uint32_t keysym, uint32_t scancode);
std::vector<uint8_t> pointerEvent(Buttons buttons, int x, int y);
// The text is UTF-8; characters above U+00FF are dropped.
std::vector<uint8_t> clientCutText(std::string_view text);
std::vector<uint8_t> setDesktopSize(int width, int height, uint32_t screenID);

// The size in pixels the display asks the guest for, from a view size in points and its scale.
std::pair<int, int> guestDesktopSize(double width, double height, double scale);

}
