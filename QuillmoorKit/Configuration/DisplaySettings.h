#pragma once

#include "QuillmoorKit/Configuration/GuestOS.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qm {

// The guest display.
struct DisplaySettings {
    static constexpr int64_t minimumWidth = 640;
    static constexpr int64_t minimumHeight = 480;
    // The screen assumed when none is known.
    static constexpr double assumedScreenWidth = 1512, assumedScreenHeight = 982, assumedScreenScale = 2.0;

    int64_t widthPixels = 0;
    int64_t heightPixels = 0;
    int64_t pixelsPerInch = 0;
    bool autoResize = true;

    bool operator==(const DisplaySettings&) const = default;

    // About four fifths of a screen of width × height points at 16:10, in pixels for the guest.
    static DisplaySettings suggested(GuestOS guest, double width, double height, double scale);
    // The display a new VM gets on the assumed screen.
    static DisplaySettings suggested(GuestOS guest)
    {
        return suggested(guest, assumedScreenWidth, assumedScreenHeight, assumedScreenScale);
    }
    // "1280 × 800" with U+00D7.
    static std::string sizeText(int64_t width, int64_t height);

    // All four keys are required.
    static DisplaySettings fromJson(const Json& json);
    Json toJson() const;
};

// A display size offered as a choice; identified by its size text.
struct DisplayPreset {
    int64_t width = 0;
    int64_t height = 0;

    std::string id() const { return DisplaySettings::sizeText(width, height); }
    static const std::vector<DisplayPreset>& presets();

    bool operator==(const DisplayPreset&) const = default;
};

}
