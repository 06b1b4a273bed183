#pragma once

#include "QuillmoorKit/Configuration/DisplaySettings.h"
#include "QuillmoorKit/Configuration/GuestOS.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace qm {

// An inclusive range a settings control offers; it always holds the current value.
struct SettingsRange {
    int64_t lower = 0;
    int64_t upper = 0;

    bool contains(int64_t value) const { return value >= lower && value <= upper; }
    bool operator==(const SettingsRange&) const = default;
};

namespace VMSettingsLimits {

    inline constexpr int64_t maxDisplayPixels = 8192;

    // 16:10 sizes.
    const std::vector<DisplayPreset>& wideDisplaySizes();
    // 16:9 sizes.
    const std::vector<DisplayPreset>& hdDisplaySizes();
    // The 16:10 list followed by the 16:9 list; any other size is shown as custom.
    const std::vector<DisplayPreset>& displaySizes();

    SettingsRange cpuRange(int64_t hostCPUs, int64_t current);
    SettingsRange memoryRange(GuestOS guest, int64_t currentMB, int64_t hostMemoryMB);
    // Up to the free space more than now (256 GB more when the free space is not known).
    SettingsRange diskRange(int64_t currentGB, std::optional<int64_t> freeGB);

}

// Display sizes are shown to the user in points; the factor between points and pixels applies
// only to macOS guests. Each call takes whether the guest is not macOS.
namespace DisplayScaling {

    // 200 pixels per inch or more.
    bool isHiDPI(const DisplaySettings& display);
    int64_t scale(const DisplaySettings& display, bool notMacOS);
    std::pair<int64_t, int64_t> pointSize(const DisplaySettings& display, bool notMacOS);
    void setPointSize(DisplaySettings& display, int64_t width, int64_t height, bool notMacOS);
    void setHiDPI(DisplaySettings& display, bool on, bool notMacOS);
    // The largest side in points.
    int64_t maxDimension(const DisplaySettings& display, bool notMacOS);
    // A point size clamped so that the pixels stay within 640 × 480 to 8192 × 8192.
    std::pair<int64_t, int64_t> clampedSize(
        const DisplaySettings& display, int64_t width, int64_t height, bool notMacOS);

}

}
