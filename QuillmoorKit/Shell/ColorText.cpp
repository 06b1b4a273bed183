#include "QuillmoorKit/Shell/ColorText.h"

namespace qm::ColorText {

std::optional<uint32_t> rgb(const std::optional<std::string>& text)
{
    if (!text || text->size() < 2 || text->front() != '#')
        return std::nullopt;
    uint32_t value = 0;
    for (size_t i = 1; i < text->size(); ++i) {
        char c = (*text)[i];
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = uint32_t(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = uint32_t(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = uint32_t(c - 'A' + 10);
        else
            return std::nullopt;
        if (value > 0x0FFFFFFF)
            return std::nullopt;
        value = value << 4 | digit;
    }
    return value & 0xFFFFFF;
}

}
