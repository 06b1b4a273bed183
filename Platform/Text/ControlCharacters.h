#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qm::Text {

// Without C0 control characters other than tab, C1 ones and DEL, for a line of outside text about to
// be shown: escapes, bells and line breaks never reach a window.
inline std::string withoutControlCharacters(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        auto byte = uint8_t(text[i]);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F)
            continue;
        // U+0080 to U+009F in UTF-8.
        if (byte == 0xC2 && i + 1 < text.size() && uint8_t(text[i + 1]) >= 0x80 && uint8_t(text[i + 1]) <= 0x9F) {
            ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

}
