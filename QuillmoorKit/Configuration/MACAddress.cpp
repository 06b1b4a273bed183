/*
 * Makes, reads and prints hardware addresses as a list of bytes. The list can have any length by
 * its type; random() and parse() are what keep it at six, while description() prints as many bytes
 * as there are.
 */
#include "QuillmoorKit/Configuration/MACAddress.h"

#include "Platform/Core/Hex.h"
#include "Platform/Core/UUID.h"

namespace qm {

MACAddress MACAddress::random()
{
    return random([] {
        uint64_t draw = 0;
        secureRandomBytes(&draw, sizeof draw);
        return draw;
    });
}

MACAddress MACAddress::random(const std::function<uint64_t()>& generator)
{
    MACAddress address;
    for (int i = 0; i < 6; ++i)
        address.bytes.push_back(uint8_t(generator() & 0xFF));
    // Clears the two lowest bits, then sets the second: 0xFF becomes 0xFC, then 0xFE.
    address.bytes[0] = uint8_t((address.bytes[0] & 0xFC) | 0x02);
    return address;
}

std::optional<MACAddress> MACAddress::parse(std::string_view text)
{
    MACAddress address;
    size_t start = 0;
    // One more round runs when start equals the size, after a closing separator or for empty text.
    // Its piece is empty and is skipped, and start then passes the size and ends the loop.
    while (start <= text.size()) {
        size_t end = text.find_first_of(":-", start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view piece = text.substr(start, end - start);
        start = end + 1;
        if (piece.empty())
            continue;
        if (piece.size() != 2 || address.bytes.size() == 6)
            return std::nullopt;
        int high = hexDigitValue(piece[0]), low = hexDigitValue(piece[1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        address.bytes.push_back(uint8_t(high * 16 + low));
    }
    if (address.bytes.size() != 6)
        return std::nullopt;
    return address;
}

std::string MACAddress::description() const
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i)
            text += ':';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

}
