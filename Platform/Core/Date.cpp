/*
 * Converts between moments and ISO 8601 text in whole seconds. Formatting writes UTC with a Z;
 * parsing also takes numeric offsets, checks fields in order and gives none at the first mismatch.
 */
#include "Platform/Core/Date.h"

#include <cstdio>
#include <ctime>

namespace qm::ISO8601 {

std::string format(Date date)
{
    // Floor goes down for negative counts too: half a second before 1970 becomes -1, where a plain
    // cast would give 0.
    auto seconds = std::chrono::floor<std::chrono::seconds>(date).time_since_epoch().count();
    time_t t = time_t(seconds);
    struct tm parts { };
    gmtime_r(&t, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
        parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

// Reads exactly count digits, with no sign or space; value is meaningful only when this returns
// true.
static bool digits(std::string_view text, size_t at, size_t count, int& value)
{
    if (at + count > text.size())
        return false;
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

std::optional<Date> parse(std::string_view text)
{
    int year, month, day, hour, minute, second;
    // Nineteen characters of date and time plus at least one of zone make 20. The length is
    // checked before text is indexed directly.
    if (!digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' || !digits(text, 5, 2, month) || text[7] != '-'
        || !digits(text, 8, 2, day) || text[10] != 'T' || !digits(text, 11, 2, hour) || text[13] != ':'
        || !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second))
        return std::nullopt;
    // Second 60 is let through for leap seconds and rolls over: 23:59:60 becomes the next
    // midnight.
    if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    std::chrono::year_month_day ymd { std::chrono::year(year), std::chrono::month(unsigned(month)),
        std::chrono::day(unsigned(day)) };
    if (!ymd.ok())
        return std::nullopt;

    int offsetSeconds = 0;
    std::string_view zone = text.substr(19);
    if (zone == "Z") {
        offsetSeconds = 0;
    } else if (zone.size() == 6 || zone.size() == 5) {
        int hours, minutes;
        bool colon = zone.size() == 6;
        if ((zone[0] != '+' && zone[0] != '-') || !digits(zone, 1, 2, hours) || (colon && zone[3] != ':')
            || !digits(zone, colon ? 4 : 3, 2, minutes) || hours > 23 || minutes > 59)
            return std::nullopt;
        // For example, -0530 gives -19800, and subtracting that below moves the moment later.
        offsetSeconds = (hours * 3600 + minutes * 60) * (zone[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    auto daysSinceEpoch = std::chrono::sys_days(ymd);
    auto moment = daysSinceEpoch + std::chrono::hours(hour) + std::chrono::minutes(minute)
        + std::chrono::seconds(second) - std::chrono::seconds(offsetSeconds);
    // The clock counts nanoseconds, so it reaches only from 1677 to 2262; refuse what it can't hold.
    auto limit = std::chrono::duration_cast<std::chrono::seconds>(Date::duration::max()).count() - 1;
    // Compared in seconds, because converting to nanoseconds first could overflow.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(moment.time_since_epoch()).count();
    if (seconds > limit || seconds < -limit)
        return std::nullopt;
    return Date(std::chrono::duration_cast<Date::duration>(moment.time_since_epoch()));
}

}
