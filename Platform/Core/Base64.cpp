/*
 * Converts bytes to padded Base64 text and back, using the alphabet with + and /. Encoding turns
 * each 3 bytes into 4 digits of 6 bits and fills a short last group with =. Decoding reverses this
 * and returns nothing for a wrong length or a character outside the alphabet, line breaks
 * included; empty input gives an empty result both ways.
 */
#include "Platform/Core/Base64.h"

#include <algorithm>
#include <cstdint>

namespace qm {

namespace {
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}

std::string Base64::encode(std::string_view bytes)
{
    std::string text;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t at = 0; at < bytes.size(); at += 3) {
        size_t count = std::min<size_t>(3, bytes.size() - at);
        // Going through uint8_t keeps a byte of 0x80 or more from being sign-extended over the
        // rest of the group.
        uint32_t group = uint32_t(uint8_t(bytes[at])) << 16;
        if (count > 1)
            group |= uint32_t(uint8_t(bytes[at + 1])) << 8;
        if (count > 2)
            group |= uint8_t(bytes[at + 2]);
        text += alphabet[(group >> 18) & 63];
        text += alphabet[(group >> 12) & 63];
        // "M" is 0x4D, so the group is 0x4D0000: digits 19 and 16 give "TQ", and two = complete
        // it.
        text += count > 1 ? alphabet[(group >> 6) & 63] : '=';
        text += count > 2 ? alphabet[group & 63] : '=';
    }
    return text;
}

std::optional<std::string> Base64::decode(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    size_t padding = 0;
    // Stops at two, so a third = stays among the digits and is rejected there, as is one in the
    // middle.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    uint32_t bits = 0;
    int count = 0;
    for (size_t i = 0; i < text.size() - padding; ++i) {
        int v = value(text[i]);
        if (v < 0)
            return std::nullopt;
        bits = (bits << 6) | uint32_t(v);
        if (++count == 4) {
            out.push_back(char(bits >> 16));
            out.push_back(char(bits >> 8));
            out.push_back(char(bits));
            bits = 0;
            count = 0;
        }
    }
    // Three digits hold 18 bits: two bytes, with the lowest 2 bits dropped.
    if (count == 3) {
        out.push_back(char(bits >> 10));
        out.push_back(char(bits >> 2));
    } else if (count == 2) {
        // Two digits hold 12 bits: "TQ" gives 19 * 64 + 16 = 1232, and shifting out 4 bits leaves
        // 77, "M".
        out.push_back(char(bits >> 4));
    } else if (count == 1) {
        return std::nullopt;
    }
    return out;
}

}
