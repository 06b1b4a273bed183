/*
 * Decides how an unfinished download goes on and how fast it runs, without touching files or the
 * network itself. `ResumePlan::make` turns the decoded sidecar and the partial file's size into
 * request headers and an offset; `ResumeDecision::decide` then holds the server's answer against
 * that same offset to append, restart or fail. `TransferRateEstimator` stands apart and carries
 * its state from one update to the next.
 */
#include "QuillmoorKit/Downloads/PartialDownload.h"

#include <charconv>
#include <cmath>

namespace qm {

std::string PartialDownloadInfo::encoded() const
{
    Json json = { { "url", url } };
    if (etag)
        json["etag"] = *etag;
    if (lastModified)
        json["lastModified"] = *lastModified;
    if (expectedLength)
        json["expectedLength"] = *expectedLength;
    // The sidecar keeps the plain encoder's style, which escapes "/"; in JSON text a "/" can
    // only stand inside a string, so escaping every one is exact.
    std::string text;
    for (char c : JsonCoding::compact(json)) {
        if (c == '/')
            text += '\\';
        text += c;
    }
    return text;
}

std::optional<PartialDownloadInfo> PartialDownloadInfo::decode(std::string_view text)
{
    try {
        auto json = JsonCoding::parse(text);
        if (!json.is_object() || !json.contains("url") || !json["url"].is_string())
            return std::nullopt;
        PartialDownloadInfo info;
        info.url = json["url"].get<std::string>();
        auto optionalString = [&](const char* key) -> std::optional<std::string> {
            auto found = json.find(key);
            if (found == json.end() || found->is_null())
                return std::nullopt;
            // The throw ends in the catch below, so a wrong type rejects the whole sidecar, while
            // null or a missing key only leaves the field unset.
            if (!found->is_string())
                throw JsonError(key);
            return found->get<std::string>();
        };
        info.etag = optionalString("etag");
        info.lastModified = optionalString("lastModified");
        if (auto length = json.find("expectedLength"); length != json.end() && !length->is_null()) {
            if (!length->is_number_integer())
                return std::nullopt;
            info.expectedLength = length->get<int64_t>();
        }
        return info;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

ResumePlan ResumePlan::make(int64_t partialSize, const std::optional<PartialDownloadInfo>& info)
{
    // The empty plan has no Range header and offset 0, which asks for the whole file. Without a
    // sidecar nothing could tie the bytes on disk to the server's file.
    if (partialSize <= 0 || !info)
        return {};
    int64_t offset = partialSize;
    // A range that starts at the end can't be satisfied, so the last byte is asked for again: with
    // 5000 expected, a partial of 5000 or 6000 bytes gives 4999.
    if (info->expectedLength && partialSize >= *info->expectedLength)
        offset = *info->expectedLength - 1;
    return { rangeHeaders(offset, *info), offset };
}

std::map<std::string, std::string> ResumePlan::rangeHeaders(int64_t offset, const PartialDownloadInfo& info)
{
    std::map<std::string, std::string> headers { { "Range", "bytes=" + std::to_string(offset) + "-" } };
    // If-Range needs a strong validator, so a tag starting with W/ gives way to the date. With
    // neither, the range is requested unconditionally.
    if (info.etag && !info.etag->starts_with("W/"))
        headers["If-Range"] = *info.etag;
    else if (info.lastModified)
        headers["If-Range"] = *info.lastModified;
    return headers;
}

ResumeDecision ResumeDecision::decide(int status, int64_t requestedOffset,
    const std::optional<std::string>& contentRange, std::optional<int64_t> expectedContentLength)
{
    switch (status) {
    case 200:
        return restart(expectedContentLength);
    case 206:
        // Appending requires the range to start exactly where asked; bytes from 0 added at 1000
        // would corrupt the file. The total is taken from the range because a 206's content length
        // covers only the part sent.
        if (auto range = ContentRange::parse(contentRange); range && range->start == requestedOffset)
            return append(requestedOffset, range->total);
        return restart(std::nullopt);
    case 416:
        return restart(std::nullopt);
    default:
        return fail(status);
    }
}

namespace {

    std::optional<int64_t> decimal(std::string_view text)
    {
        int64_t value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The number has to fill the whole text: "12a" stops early, and a value too large for 64
        // bits sets the error.
        if (error != std::errc() || end != text.data() + text.size())
            return std::nullopt;
        return value;
    }

    // Splits once at the first separator that leaves both pieces non-empty.
    std::optional<std::pair<std::string_view, std::string_view>> splitOnce(std::string_view text, char separator)
    {
        // For "-99" the first piece is empty and no later dash follows, so the result is none.
        for (size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, at + 1)) {
            auto first = text.substr(0, at), second = text.substr(at + 1);
            if (!first.empty() && !second.empty())
                return std::pair { first, second };
        }
        return std::nullopt;
    }

}

std::optional<ContentRange> ContentRange::parse(const std::optional<std::string>& header)
{
    if (!header)
        return std::nullopt;
    std::string_view text = *header;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    // Trimming has already cut a bare "bytes " to five characters, so it ends here.
    if (text.size() < 6)
        return std::nullopt;
    std::string unit(text.substr(0, 6));
    for (auto& c : unit)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (unit != "bytes ")
        return std::nullopt;
    text.remove_prefix(6);
    auto parts = splitOnce(text, '/');
    if (!parts)
        return std::nullopt;
    auto bounds = splitOnce(parts->first, '-');
    if (!bounds)
        return std::nullopt;
    auto start = decimal(bounds->first), end = decimal(bounds->second);
    if (!start || !end || *end < *start)
        return std::nullopt;
    return ContentRange { *start, *end, parts->second == "*" ? std::nullopt : decimal(parts->second) };
}

void TransferRateEstimator::update(int64_t bytes, double time)
{
    if (lastBytes && lastTime) {
        double interval = time - *lastTime;
        // Returning before the last values are stored lets short gaps add up: updates at 10.0,
        // 10.3 and 11.0 give one sample over the full second.
        if (std::isnan(interval) || interval < minimumInterval)
            return;
        // A count that went down, as after a restart, is a sample of 0 rather than a negative
        // rate.
        double sample = double(std::max<int64_t>(bytes - *lastBytes, 0)) / interval;
        bytesPerSecond = bytesPerSecond ? *bytesPerSecond + (sample - *bytesPerSecond) * smoothing : sample;
    }
    lastBytes = bytes;
    lastTime = time;
}

std::optional<double> TransferRateEstimator::secondsLeft(int64_t remaining) const
{
    // A rate this low gives no estimate, which also keeps the division away from zero.
    if (!bytesPerSecond || *bytesPerSecond <= 1)
        return std::nullopt;
    return double(std::max<int64_t>(remaining, 0)) / *bytesPerSecond;
}

}
