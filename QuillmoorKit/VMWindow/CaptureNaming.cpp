/*
 * Works out where a capture goes, what it is called, how large its video is and what people read
 * when it fails. The code does no file or screen access of its own: the time zone, the test for an
 * existing file and the test for a usable folder are passed in as functions. A path takes shape in
 * steps, with a folder chosen first, then a dated name, then a number added if that name is taken.
 */
#include "QuillmoorKit/VMWindow/CaptureNaming.h"

#include "QuillmoorKit/Bundles/VMLibrary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qm {

std::string CaptureKinds::rawValue(CaptureKind kind)
{
    return kind == CaptureKind::screenshot ? "screenshot" : "recording";
}

// Must accept exactly what rawValue writes. The match is case-sensitive, and other text gives
// nullopt, not a default kind.
std::optional<CaptureKind> CaptureKinds::fromRawValue(const std::string& text)
{
    if (text == "screenshot")
        return CaptureKind::screenshot;
    if (text == "recording")
        return CaptureKind::recording;
    return std::nullopt;
}

std::string CaptureKinds::fileExtension(CaptureKind kind)
{
    return kind == CaptureKind::screenshot ? "png" : "mov";
}

TimeZone CaptureNaming::localTimeZone()
{
    return [](std::chrono::system_clock::time_point date) {
        auto time = std::chrono::system_clock::to_time_t(date);
        std::tm fields {};
        localtime_r(&time, &fields);
        return fields;
    };
}

// Shifts the instant by the offset and then reads it as UTC, so the machine's own zone plays no
// part: 09:05:03 UTC with 3600 reads 10:05:03.
TimeZone CaptureNaming::fixedTimeZone(int secondsEast)
{
    return [secondsEast](std::chrono::system_clock::time_point date) {
        auto time = std::chrono::system_clock::to_time_t(date) + secondsEast;
        std::tm fields {};
        gmtime_r(&time, &fields);
        return fields;
    };
}

std::string CaptureNaming::fileName(
    const std::string& vmName, std::chrono::system_clock::time_point date, CaptureKind kind, const TimeZone& zone)
{
    auto fields = zone(date);
    char stamp[64];
    // `tm_year` counts from 1900 and `tm_mon` from 0. Dots part the time because a colon or slash
    // can't be relied on in file names, and zero padding makes one VM's names sort by time.
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d at %02d.%02d.%02d", fields.tm_year + 1900, fields.tm_mon + 1,
        fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
    return VMLibrary::sanitizedName(vmName) + " " + stamp + "." + CaptureKinds::fileExtension(kind);
}

std::filesystem::path CaptureNaming::uniqueURL(const std::filesystem::path& folder, const std::string& fileName,
    const std::function<bool(const std::filesystem::path&)>& exists)
{
    auto candidate = folder / fileName;
    if (!exists(candidate))
        return candidate;
    // Only the last dot counts, so the dots in a time such as 09.05.03 stay in the base.
    auto dot = fileName.rfind('.');
    // A leading dot starts a name, not an extension.
    bool hasExtension = dot != std::string::npos && dot > 0;
    auto base = hasExtension ? fileName.substr(0, dot) : fileName;
    auto extension = hasExtension ? fileName.substr(dot + 1) : std::string();
    // Counting starts at 2 because the plain name is the first: with "x.png" and "x 2.png" taken,
    // the result is "x 3.png". The loop has no upper limit and ends only when `exists` returns
    // false.
    for (int n = 2;; ++n) {
        auto name = base + " " + std::to_string(n) + (extension.empty() ? "" : "." + extension);
        candidate = folder / name;
        if (!exists(candidate))
            return candidate;
    }
}

std::string CaptureNaming::elapsedText(double seconds)
{
    // Negative times count as 0 and fractions are cut, not rounded, so 3599.9 is still 59:59. From
    // 3600 on the hours come first: 3725 gives 1:02:05.
    auto s = int64_t(std::max(0.0, seconds));
    char text[32];
    if (s < 3600)
        std::snprintf(text, sizeof text, "%d:%02d", int(s % 3600 / 60), int(s % 60));
    else
        std::snprintf(text, sizeof text, "%lld:%02d:%02d", (long long)(s / 3600), int(s % 3600 / 60), int(s % 60));
    return text;
}

CaptureRect CaptureGeometry::flippedRect(double x, double y, double width, double height, double containerHeight)
{
    // std::round takes halves away from zero, as the capture sizes need.
    return { std::round(x), std::round(containerHeight - y - height), std::round(width), std::round(height) };
}

std::pair<int, int> CaptureGeometry::evenVideoSize(int maximumSide, double width, double height, double scale)
{
    // Scales below 1 are ignored, so a capture is not shrunk by its scale, only by the maximum
    // side.
    if (scale >= 1) {
        width *= scale;
        height *= scale;
    }
    width = std::max(width, 2.0);
    height = std::max(height, 2.0);
    // Taken once before either side changes, so both shrink by the same factor: 10000 by 6000 with
    // a maximum of 8192 becomes 8192 by 4915.2.
    double longer = std::max(width, height);
    if (longer > maximumSide) {
        width *= maximumSide / longer;
        height *= maximumSide / longer;
    }
    // Clearing the lowest bit rounds down to an even number, so 4915 becomes 4914. Rounding first
    // keeps a side that is a hair under 8192 from dropping to 8190.
    auto even = [](double side) { return int(int64_t(std::round(side)) & ~int64_t(1)); };
    return { even(width), even(height) };
}

int64_t CaptureGeometry::videoBitRate(int width, int height, int frameRate, bool hevc)
{
    // The cast to double comes first because the product can pass the range of int: 8192 by 8192
    // at 60 frames is over 4 billion. A frame rate of 0 or less counts as 1.
    double raw = double(width) * height * std::max(frameRate, 1) * (hevc ? 0.1 : 0.15);
    return int64_t(std::clamp(raw, 4'000'000.0, 80'000'000.0));
}

std::filesystem::path CaptureDestination::folder(const std::optional<std::string>& storedPath,
    const std::filesystem::path& fallback, const std::function<bool(const std::filesystem::path&)>& usable)
{
    // An unset or empty path goes to the fallback without calling `usable`; the fallback itself is
    // not checked.
    if (!storedPath || storedPath->empty())
        return fallback;
    std::filesystem::path folder(*storedPath);
    return usable(folder) ? folder : fallback;
}

std::string CaptureErrors::message(CaptureError error)
{
    // Each error has its own case and there is no default, so a new one needs a text here or it
    // falls through to the empty string.
    switch (error) {
    case CaptureError::notShowing:
        return "Open the VM's window and start it first.";
    case CaptureError::windowNotFound:
        return "The VM's window isn't on screen. Bring it forward and try again.";
    case CaptureError::writeFailed:
        return "The file couldn't be saved. Check that the folder still exists and has space.";
    case CaptureError::nothingRecorded:
        return "Nothing was recorded.";
    }
    return {};
}

}
