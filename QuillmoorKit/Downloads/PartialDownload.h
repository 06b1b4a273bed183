#pragma once

#include "Platform/Core/Json.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace qm {

// The sidecar of an unfinished download: where its bytes came from and how to ask for the rest
// only if the file on the server hasn't changed.
struct PartialDownloadInfo {
    std::string url;
    std::optional<std::string> etag;
    std::optional<std::string> lastModified;
    std::optional<int64_t> expectedLength;

    bool operator==(const PartialDownloadInfo&) const = default;

    // One line, slashes escaped, absent fields left out.
    std::string encoded() const;
    // None unless the text is an object with a string "url".
    static std::optional<PartialDownloadInfo> decode(std::string_view text);
};

struct ResumePlan {
    std::map<std::string, std::string> headers;
    int64_t offset = 0;

    bool operator==(const ResumePlan&) const = default;

    static ResumePlan make(int64_t partialSize, const std::optional<PartialDownloadInfo>& info);
    static std::map<std::string, std::string> rangeHeaders(int64_t offset, const PartialDownloadInfo& info);
};

// What a server's answer means for the unfinished file.
struct ResumeDecision {
    enum class Kind { append, restart, fail };
    Kind kind = Kind::restart;
    int64_t offset = 0; // append
    std::optional<int64_t> totalLength; // append, restart
    int status = 0; // fail

    bool operator==(const ResumeDecision&) const = default;

    static ResumeDecision append(int64_t offset, std::optional<int64_t> total)
    {
        return { Kind::append, offset, total, 0 };
    }
    static ResumeDecision restart(std::optional<int64_t> total) { return { Kind::restart, 0, total, 0 }; }
    static ResumeDecision fail(int status) { return { Kind::fail, 0, std::nullopt, status }; }

    static ResumeDecision decide(int status, int64_t requestedOffset, const std::optional<std::string>& contentRange,
        std::optional<int64_t> expectedContentLength);
};

struct ContentRange {
    int64_t start = 0;
    int64_t end = 0;
    std::optional<int64_t> total;

    bool operator==(const ContentRange&) const = default;

    static std::optional<ContentRange> parse(const std::optional<std::string>& header);
};

// A smoothed transfer rate on a monotonic clock, and the time left at that rate.
struct TransferRateEstimator {
    std::optional<double> bytesPerSecond;
    std::optional<int64_t> lastBytes;
    std::optional<double> lastTime;
    double smoothing = 0.2;
    double minimumInterval = 0.5;

    TransferRateEstimator(double smoothing = 0.2, double minimumInterval = 0.5)
        : smoothing(smoothing)
        , minimumInterval(minimumInterval)
    {
    }
    void update(int64_t bytes, double time);
    std::optional<double> secondsLeft(int64_t remaining) const;
};

}
