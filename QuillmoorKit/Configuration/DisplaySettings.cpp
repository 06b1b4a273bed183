/*
 * Works out a guest display size from a screen's size and scale, formats sizes and converts
 * display settings to and from JSON.
 */
#include "QuillmoorKit/Configuration/DisplaySettings.h"

#include <cmath>

namespace qm {

// For the assumed screen, 1512 × 982 at scale 2, the width is 1210 (1209.6 rounded) and the height
// 756, under the limit of 785.6. A macOS guest gets 2420 × 1512 at 218 pixels per inch, others
// 1210 × 756 at 109.
DisplaySettings DisplaySettings::suggested(GuestOS guest, double screenWidth, double screenHeight, double scale)
{
    // std::round rounds halves away from zero.
    double width = std::round(screenWidth * 0.8);
    if (width < double(minimumWidth))
        width = double(minimumWidth);
    double height = std::round(width * 10 * 0.0625);
    double limit = screenHeight * 0.8;
    if (limit < double(minimumHeight)) {
        if (height > double(minimumHeight)) {
            height = double(minimumHeight);
            width = std::round(16.0 * 480 / 10);
        }
    } else if (height > limit) {
        // The height leads once it passes the limit, and the width is worked out again to keep
        // 16:10: on 2560 × 1080 points, 2048 × 1280 becomes 1382 × 864.
        height = std::round(limit);
        width = std::round(16 * height / 10);
    }
    // Clearing the lowest bit rounds down to an even number, so 1383 gives 1382.
    auto even = [](double value) { return int64_t(value) & ~int64_t(1); };
    if (guest == GuestOS::macOS) {
        double factor = scale >= 2.0 ? 2 : 1;
        return { even(width * factor), even(height * factor), scale >= 2.0 ? 218 : 109, true };
    }
    return { even(width), even(height), 109, true };
}

std::string DisplaySettings::sizeText(int64_t width, int64_t height)
{
    return std::to_string(width) + " \u00D7 " + std::to_string(height);
}

DisplaySettings DisplaySettings::fromJson(const Json& json)
{
    using namespace JsonRead;
    return { integer(required(json, "widthPixels"), "widthPixels"),
        integer(required(json, "heightPixels"), "heightPixels"),
        integer(required(json, "pixelsPerInch"), "pixelsPerInch"),
        boolean(required(json, "autoResize"), "autoResize") };
}

Json DisplaySettings::toJson() const
{
    return Json { { "widthPixels", widthPixels }, { "heightPixels", heightPixels }, { "pixelsPerInch", pixelsPerInch },
        { "autoResize", autoResize } };
}

const std::vector<DisplayPreset>& DisplayPreset::presets()
{
    static const std::vector<DisplayPreset> list { { 1280, 800 }, { 1440, 900 }, { 1920, 1200 }, { 2560, 1600 },
        { 2880, 1800 } };
    return list;
}

}
