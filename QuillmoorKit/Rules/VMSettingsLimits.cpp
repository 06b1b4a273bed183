/*
 * Works out which values the settings controls may offer for processors, memory, disk and display,
 * and converts display sizes between points and pixels. The ranges stretch to take in the current
 * value, so a VM set up beyond the usual limits can still be shown. In DisplayScaling, scale
 * decides the factor from the pixel density and the kind of guest, and pointSize and setPointSize
 * apply it in opposite directions.
 */
#include "QuillmoorKit/Rules/VMSettingsLimits.h"

#include "QuillmoorKit/Rules/VMSpecLimits.h"

#include <algorithm>
#include <limits>

namespace qm {

namespace {

    int64_t saturatingMultiply(int64_t a, int64_t b)
    {
        int64_t product;
        if (__builtin_mul_overflow(a, b, &product))
            return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
        return product;
    }

    int64_t saturatingAdd(int64_t a, int64_t b)
    {
        int64_t sum;
        if (__builtin_add_overflow(a, b, &sum))
            return b < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
        return sum;
    }

}

namespace VMSettingsLimits {

    const std::vector<DisplayPreset>& wideDisplaySizes()
    {
        static const std::vector<DisplayPreset> sizes
            = { { 1280, 800 }, { 1440, 900 }, { 1680, 1050 }, { 1920, 1200 }, { 2560, 1600 } };
        return sizes;
    }

    const std::vector<DisplayPreset>& hdDisplaySizes()
    {
        static const std::vector<DisplayPreset> sizes
            = { { 1280, 720 }, { 1600, 900 }, { 1920, 1080 }, { 2560, 1440 } };
        return sizes;
    }

    const std::vector<DisplayPreset>& displaySizes()
    {
        static const std::vector<DisplayPreset> sizes = [] {
            // Copies the list before appending, so the shared 16:10 list stays as it is.
            auto all = wideDisplaySizes();
            all.insert(all.end(), hdDisplaySizes().begin(), hdDisplaySizes().end());
            return all;
        }();
        return sizes;
    }

    SettingsRange cpuRange(int64_t hostCPUs, int64_t current)
    {
        // With 8 host CPUs and a VM set to 12, the range is 1 to 12.
        return { 1, std::max({ int64_t(1), hostCPUs, current }) };
    }

    SettingsRange memoryRange(GuestOS guest, int64_t currentMB, int64_t hostMemoryMB)
    {
        // A VM already below the guest's minimum lowers the bound to its own value.
        int64_t lower = std::min(VMSpecLimits::minimumMemoryMB(guest), currentMB);
        if (hostMemoryMB >= VMSpecLimits::hostReserveMB)
            return { lower, std::max({ lower, hostMemoryMB - VMSpecLimits::hostReserveMB, currentMB }) };
        // Reached when the host has less memory than the reserve: the range then offers nothing
        // above the current value.
        return { lower, currentMB > 0 ? std::max(lower, currentMB) : 0 };
    }

    SettingsRange diskRange(int64_t currentGB, std::optional<int64_t> freeGB)
    {
        // Negative free space counts as none. A 64 GB disk with 100 GB free gets 64 to 164, and
        // starting at the current size means shrinking is not offered.
        int64_t headroom = freeGB ? std::max<int64_t>(*freeGB, 0) : 256;
        return { currentGB, std::max(currentGB, saturatingAdd(currentGB, headroom)) };
    }

}

namespace DisplayScaling {

    bool isHiDPI(const DisplaySettings& display)
    {
        return display.pixelsPerInch > 199;
    }

    int64_t scale(const DisplaySettings& display, bool notMacOS)
    {
        return notMacOS || !isHiDPI(display) ? 1 : 2;
    }

    std::pair<int64_t, int64_t> pointSize(const DisplaySettings& display, bool notMacOS)
    {
        auto factor = scale(display, notMacOS);
        return { display.widthPixels / factor, display.heightPixels / factor };
    }

    // Takes points and stores pixels at the present density: 1280 × 800 on a HiDPI macOS guest is
    // stored as 2560 × 1600. It doesn't clamp; clampedSize does that.
    void setPointSize(DisplaySettings& display, int64_t width, int64_t height, bool notMacOS)
    {
        auto factor = scale(display, notMacOS);
        display.widthPixels = saturatingMultiply(width, factor);
        display.heightPixels = saturatingMultiply(height, factor);
    }

    void setHiDPI(DisplaySettings& display, bool on, bool notMacOS)
    {
        // Leaves a display that is already in the wanted state alone, which keeps a density such
        // as 220 and prevents doubling the pixels twice.
        if (isHiDPI(display) == on)
            return;
        // Must be read before the density changes, because the factor depends on it. Turning HiDPI
        // on for a macOS guest at 1920 × 1200 keeps that size in points and stores 3840 × 2400
        // pixels.
        auto [width, height] = pointSize(display, notMacOS);
        display.pixelsPerInch = on ? 218 : 109;
        int64_t factor = on && !notMacOS ? 2 : 1;
        display.widthPixels = saturatingMultiply(width, factor);
        display.heightPixels = saturatingMultiply(height, factor);
    }

    int64_t maxDimension(const DisplaySettings& display, bool notMacOS)
    {
        return notMacOS || !isHiDPI(display) ? 8192 : 4096;
    }

    std::pair<int64_t, int64_t> clampedSize(
        const DisplaySettings& display, int64_t width, int64_t height, bool notMacOS)
    {
        bool doubled = isHiDPI(display) && !notMacOS;
        // The halved limits are in points and double back to the pixel limits: 5000 × 200 becomes
        // 4096 × 240, which is 8192 × 480 pixels.
        int64_t minWidth = doubled ? 320 : 640;
        int64_t minHeight = doubled ? 240 : 480;
        int64_t maxSide = doubled ? 4096 : 8192;
        return { std::clamp(width, minWidth, maxSide), std::clamp(height, minHeight, maxSide) };
    }

}

}
