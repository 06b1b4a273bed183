/*
 * Builds the client's RFB messages as byte vectors ready to be sent, and does the rectangle and
 * size arithmetic that goes with them. Each message starts with its type byte, and put16 and put32
 * append the wider fields with the high byte first, as RFB requires. Coordinates and sizes pass
 * through limit beforehand, so they fit their 16-bit fields.
 */
#include "QuillmoorKit/Engine/RFB.h"

#include <algorithm>
#include <cmath>

namespace qm::RFB {

// The cast alone would accept any number, so the switch is what keeps unknown ones out; a new
// enumerator needs a case here too.
std::optional<Encoding> encoding(int32_t value)
{
    switch (value) {
    case 0:
    case 1:
    case -223:
    case -239:
    case -258:
    case -261:
    case -308:
        return Encoding(value);
    default:
        return std::nullopt;
    }
}

Rect Rect::unionWith(const Rect& other) const
{
    // An empty rectangle must not count, or a default one at 0,0 would stretch the result to the
    // origin.
    if (isEmpty())
        return other;
    if (other.isEmpty())
        return *this;
    int left = std::min(x, other.x);
    int top = std::min(y, other.y);
    int right = std::max(x + width, other.x + other.width);
    int bottom = std::max(y + height, other.y + other.height);
    return { left, top, right - left, bottom - top };
}

// The far edges are computed in 64 bits so that the sum cannot overflow. With x -5, width 10 and a
// frame 8 wide, the result starts at 0 and is 5 wide; a rectangle wholly outside gets size 0, not
// a negative one.
Rect Rect::clamped(int frameWidth, int frameHeight) const
{
    int cx = std::max(x, 0);
    int cy = std::max(y, 0);
    int64_t right = std::min<int64_t>(int64_t(x) + width, frameWidth);
    int64_t bottom = std::min<int64_t>(int64_t(y) + height, frameHeight);
    return { cx, cy, int(std::max<int64_t>(right - cx, 0)), int(std::max<int64_t>(bottom - cy, 0)) };
}

static void put16(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(uint8_t(value >> 8));
    out.push_back(uint8_t(value));
}

static void put32(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(uint8_t(value >> 24));
    out.push_back(uint8_t(value >> 16));
    out.push_back(uint8_t(value >> 8));
    out.push_back(uint8_t(value));
}

// Clamping comes before the conversion to unsigned, so -3 becomes 0 and not a huge number.
static uint32_t limit(int value, int low, int high)
{
    return uint32_t(std::clamp(value, low, high));
}

std::vector<uint8_t> setPixelFormat()
{
    // Type 0 and three padding bytes are already there as zeros; the 16 bytes of the format follow
    // at offset 4.
    std::vector<uint8_t> out(20, 0);
    std::copy(std::begin(pixelFormat), std::end(pixelFormat), out.begin() + 4);
    return out;
}

std::vector<uint8_t> setEncodings(std::span<const int32_t> encodings)
{
    // The count field has 16 bits. The loop uses the same limited count, so the header and the
    // body agree.
    size_t count = std::min<size_t>(encodings.size(), 65535);
    std::vector<uint8_t> out { 2, 0 };
    put16(out, uint32_t(count));
    // Negative encodings go out in two's complement: -223 becomes FF FF FF 21.
    for (size_t i = 0; i < count; ++i)
        put32(out, uint32_t(encodings[i]));
    return out;
}

std::vector<uint8_t> framebufferUpdateRequest(bool incremental, int x, int y, int width, int height)
{
    std::vector<uint8_t> out { 3, uint8_t(incremental ? 1 : 0) };
    put16(out, limit(x, 0, 65535));
    put16(out, limit(y, 0, 65535));
    put16(out, limit(width, 0, 65535));
    put16(out, limit(height, 0, 65535));
    return out;
}

std::vector<uint8_t> keyEvent(bool down, uint32_t keysym)
{
    std::vector<uint8_t> out { 4, uint8_t(down ? 1 : 0), 0, 0 };
    put32(out, keysym);
    return out;
}

std::vector<uint8_t> qemuKeyEvent(bool down, uint32_t keysym, uint32_t scancode)
{
    // 255 is followed by the submessage type 0; the down flag takes two bytes here, against one in
    // keyEvent.
    std::vector<uint8_t> out { 255, 0 };
    put16(out, down ? 1 : 0);
    put32(out, keysym);
    put32(out, scancode);
    return out;
}

std::vector<uint8_t> pointerEvent(Buttons buttons, int x, int y)
{
    std::vector<uint8_t> out { 5, buttons.rawValue };
    put16(out, limit(x, 0, 65535));
    put16(out, limit(y, 0, 65535));
    return out;
}

std::vector<uint8_t> clientCutText(std::string_view text)
{
    std::vector<uint8_t> latin1;
    latin1.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length of the character. A stray continuation byte or an invalid
        // lead counts as 1 and is skipped below without output.
        size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        if (length == 1) {
            if (c < 0x80)
                latin1.push_back(c);
            ++i;
            continue;
        }
        // A character cut off at the end of the text is dropped.
        if (i + length > text.size())
            break;
        // This keeps the payload bits of the lead byte. For é, C3 A9, the mask is 1F, which leaves
        // 3; shifted by 6 and joined with 29 that gives E9.
        uint32_t cp = c & (0xFF >> (length + 1));
        for (size_t k = 1; k < length; ++k)
            cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        // The lower bound rejects ASCII spelled in two or more bytes.
        if (cp >= 0x80 && cp <= 0xFF)
            latin1.push_back(uint8_t(cp));
        i += length;
    }
    std::vector<uint8_t> out { 6, 0, 0, 0 };
    // The length counts the converted bytes, so it is known only after the loop: é is two bytes in
    // the text but one here.
    put32(out, uint32_t(latin1.size()));
    out.insert(out.end(), latin1.begin(), latin1.end());
    return out;
}

std::vector<uint8_t> setDesktopSize(int width, int height, uint32_t screenID)
{
    std::vector<uint8_t> out { 251, 0 };
    put16(out, limit(width, 1, 65535));
    put16(out, limit(height, 1, 65535));
    // One screen follows, placed at 0,0 and as large as the whole desktop, with its flags 0.
    out.push_back(1);
    out.push_back(0);
    put32(out, screenID);
    put16(out, 0);
    put16(out, 0);
    put16(out, limit(width, 1, 65535));
    put16(out, limit(height, 1, 65535));
    put32(out, 0);
    return out;
}

std::pair<int, int> guestDesktopSize(double width, double height, double scale)
{
    double factor = std::max(scale, 1.0);
    auto side = [factor](double points) {
        double pixels = std::floor(points * factor);
        // The range is checked while the value is still a double, since converting NaN or a huge
        // number to int is undefined. NaN fails every comparison and needs its own test.
        int value = pixels < 640 || std::isnan(pixels) ? 640 : pixels > 8192 ? 8192 : int(pixels);
        // Rounds down to an even number: 500.6 points at scale 2 give 1001 pixels, then 1000.
        return value - value % 2;
    };
    return { side(width), side(height) };
}

}
