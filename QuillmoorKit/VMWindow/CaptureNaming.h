#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace qm {

enum class CaptureKind { screenshot, recording };

namespace CaptureKinds {
    std::string rawValue(CaptureKind kind);
    std::optional<CaptureKind> fromRawValue(const std::string& text);
    // "png" or "mov".
    std::string fileExtension(CaptureKind kind);
}

// A rectangle in points with its origin at the window's top-left corner.
struct CaptureRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const CaptureRect&) const = default;
};

// The calendar fields of an instant in some time zone.
using TimeZone = std::function<std::tm(std::chrono::system_clock::time_point)>;

namespace CaptureNaming {
    TimeZone localTimeZone();
    // A zone a fixed number of seconds east of UTC (UTC itself for 0).
    TimeZone fixedTimeZone(int secondsEast);

    // "<VM> YYYY-MM-DD at HH.MM.SS.<ext>", with the name made safe for a file name.
    std::string fileName(const std::string& vmName, std::chrono::system_clock::time_point date, CaptureKind kind,
        const TimeZone& zone);
    // The name itself, else "<base> 2.<ext>", "<base> 3.<ext>" ... whichever `exists` rejects first.
    std::filesystem::path uniqueURL(const std::filesystem::path& folder, const std::string& fileName,
        const std::function<bool(const std::filesystem::path&)>& exists);
    // "m:ss" below an hour, else "h:mm:ss".
    std::string elapsedText(double seconds);
}

namespace CaptureGeometry {
    // A rectangle with a bottom-left origin in a container, as whole points with a top-left origin.
    CaptureRect flippedRect(double x, double y, double width, double height, double containerHeight);
    // Pixel size of a capture: scaled, at least 2, fitted into the maximum side, each side even.
    std::pair<int, int> evenVideoSize(int maximumSide, double width, double height, double scale);
    int64_t videoBitRate(int width, int height, int frameRate, bool hevc);
}

namespace CaptureDestination {
    std::filesystem::path folder(const std::optional<std::string>& storedPath, const std::filesystem::path& fallback,
        const std::function<bool(const std::filesystem::path&)>& usable);
}

// The failures of the capture service, with the messages people see.
enum class CaptureError { notShowing, windowNotFound, writeFailed, nothingRecorded };

namespace CaptureErrors {
    std::string message(CaptureError error);
    inline constexpr const char* screenshotTitle = "Couldn't Take a Screenshot";
    inline constexpr const char* startRecordingTitle = "Couldn't Start Recording";
    inline constexpr const char* saveRecordingTitle = "Couldn't Save the Recording";
}

}
