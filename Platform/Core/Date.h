#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// A moment in time, as the system clock counts it.
using Date = std::chrono::system_clock::time_point;

namespace ISO8601 {

    // "2026-12-17T06:05:16Z": UTC, whole seconds (a fraction is dropped, rounding toward the past).
    std::string format(Date date);

    // Reads "YYYY-MM-DDTHH:MM:SSZ" or the same with a "+HH:MM"/"-HH:MM"/"+HHMM" offset. A fraction of
    // a second, or anything else, is refused.
    std::optional<Date> parse(std::string_view text);

}

// Whole seconds since 1970 (toward the past), for comparisons of stored dates.
inline Date wholeSeconds(Date date)
{
    return std::chrono::floor<std::chrono::seconds>(date);
}

}
