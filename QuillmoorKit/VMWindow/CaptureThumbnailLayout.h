#pragma once

#include <string>
#include <utility>

namespace qm {

// Where and how large the floating preview of a new capture file is, and what it says.
namespace CaptureThumbnailLayout {
    inline constexpr double longSide = 220;
    inline constexpr double margin = 16;
    inline constexpr int dismissSeconds = 6;

    struct Rect {
        double x = 0, y = 0, width = 0, height = 0;
        bool operator==(const Rect&) const = default;
    };

    // The longer side is 220 points, the other follows the picture, rounded half away from zero.
    std::pair<double, double> panelSize(int pixelWidth, int pixelHeight);
    // 16 points in from the right and bottom of the usable area (top-left origin); without a screen,
    // a 1440 × 900 area at the origin.
    Rect panelFrame(const Rect* visibleArea, std::pair<double, double> size);
    // "Screenshot saved" or "Recording saved".
    std::string announcement(bool isMovie);
    // "Screenshot " or "Recording " and the file's name.
    std::string accessibilityLabel(bool isMovie, const std::string& fileName);
}

}
