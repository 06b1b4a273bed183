/*
 * Picks the border colour by falling through in order: disposable run, preference, then the colour
 * of the primary tag.
 */
#include "QuillmoorKit/RemovableMedia/VMWindowChrome.h"

#include "QuillmoorKit/Library/Tags.h"

namespace qm {

std::optional<VMWindowChrome::Color> VMWindowChrome::borderColor(
    bool disposable, bool tintsBorder, const std::optional<VMConfig>& config)
{
    // The true flag keeps this orange unequal to the orange tag's, whose RGB values are the same.
    if (disposable)
        return Color { 0xFF, 0x9F, 0x0A, true };
    if (!tintsBorder || !config)
        return std::nullopt;
    auto tag = primaryTagColor(*config);
    if (!tag)
        return std::nullopt;
    switch (*tag) {
    case TagColor::red:
        return Color { 0xFF, 0x5F, 0x57 };
    case TagColor::orange:
        return Color { 0xFF, 0x9F, 0x0A };
    case TagColor::yellow:
        return Color { 0xFF, 0xD6, 0x0A };
    case TagColor::green:
        return Color { 0x32, 0xD7, 0x4B };
    case TagColor::blue:
        return Color { 0x0A, 0x84, 0xFF };
    case TagColor::purple:
        return Color { 0xBF, 0x5A, 0xF2 };
    case TagColor::gray:
        return Color { 0x98, 0x98, 0x9D };
    }
    // Reached for a tag value that no case matches; the window then gets no border.
    return std::nullopt;
}

}
