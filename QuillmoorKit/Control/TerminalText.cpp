#include "QuillmoorKit/Control/TerminalText.h"

#include <cstdint>
#include <cstdio>

namespace qm::TerminalText {

namespace {

    constexpr std::string_view replacement = "\xEF\xBF\xBD";

    // The length of the valid UTF-8 sequence at `at` and its code point; 0 when the bytes there
    // are not one.
    size_t sequence(std::string_view text, size_t at, uint32_t& codePoint)
    {
        const auto byte = [&](size_t i) { return uint8_t(text[i]); };
        const uint8_t lead = byte(at);
        if (lead < 0x80) {
            codePoint = lead;
            return 1;
        }
        size_t length;
        uint32_t minimum;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            minimum = 0x80;
            codePoint = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            minimum = 0x800;
            codePoint = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            minimum = 0x10000;
            codePoint = lead & 0x07;
        } else {
            return 0;
        }
        if (text.size() - at < length)
            return 0;
        for (size_t i = 1; i < length; ++i) {
            if ((byte(at + i) & 0xC0) != 0x80)
                return 0;
            codePoint = codePoint << 6 | (byte(at + i) & 0x3F);
        }
        if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return 0;
        return length;
    }

    bool isControl(uint32_t codePoint)
    {
        return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
    }

}

std::string visible(std::string_view text, bool keepLineFeeds)
{
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        uint32_t codePoint = 0;
        const size_t length = sequence(text, at, codePoint);
        if (length == 0) {
            out += replacement;
            ++at;
            continue;
        }
        if (isControl(codePoint) && !(keepLineFeeds && codePoint == '\n'))
            out += replacement;
        else
            out.append(text.substr(at, length));
        at += length;
    }
    return out;
}

std::string escapedJSON(std::string_view json)
{
    std::string out;
    out.reserve(json.size());
    for (size_t at = 0; at < json.size();) {
        uint32_t codePoint = 0;
        const size_t length = sequence(json, at, codePoint);
        if (length == 0) {
            // Never made by our writer; shown rather than passed on.
            out += replacement;
            ++at;
            continue;
        }
        if (codePoint < 0x20 && codePoint != '\n' && codePoint != '\t' && codePoint != '\r') {
            out += replacement;
        } else if (codePoint >= 0x7F && codePoint <= 0x9F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(codePoint));
            out += escape;
        } else {
            out.append(json.substr(at, length));
        }
        at += length;
    }
    return out;
}

}
