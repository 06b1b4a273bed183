/*
 * Formats and compares the facts a guest helper deals with: clock settings, network addresses and
 * version numbers. `dateArgument` writes the argument for `/bin/date -u`, and `sudoersLine` writes
 * the rule that permits it, using `argumentPattern`; the two must keep the same shape.
 * `usableAddresses` filters and ranks addresses, and `isNewer` compares versions number by number
 * through `components`. Apart from the pattern, built once on first use, no state is kept.
 */
#include "QuillmoorKit/GuestIntegration/GuestHelperFacts.h"

#include "QuillmoorKit/GuestIntegration/GuestMessage.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace qm {

namespace {

    bool isPlainLetterOrDigit(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    }

    // The length of the leading run of characters that are numbers of any script.
    size_t leadingNumberLength(std::string_view segment)
    {
        const auto* bytes = reinterpret_cast<const uint8_t*>(segment.data());
        // ICU counts offsets in `int32_t`, so longer text is cut to that range.
        int32_t length = int32_t(std::min(segment.size(), size_t(INT32_MAX)));
        int32_t at = 0;
        while (at < length) {
            int32_t next = at;
            UChar32 c;
            U8_NEXT(bytes, next, length, c);
            // `U8_NEXT` gives a negative value for malformed UTF-8, which ends the run. `at` moves
            // only after a character is accepted, so the one that stops the loop isn't counted.
            if (c < 0 || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) == U_NT_NONE)
                break;
            at = next;
        }
        return size_t(at);
    }

    // The casts sort bytes from 0x80 up after ASCII, even where `char` is signed.
    bool bytesLess(std::string_view a, std::string_view b)
    {
        return std::lexicographical_compare(
            a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return uint8_t(x) < uint8_t(y); });
    }

}

// Twelve digits, a dot and two digits, the layout that `dateArgument` prints. Change both
// together, or sudo will no longer match the command.
const std::string& GuestClock::argumentPattern()
{
    static const std::string pattern = [] {
        std::string text;
        for (int i = 0; i < 12; ++i)
            text += "[0-9]";
        return text + ".[0-9][0-9]";
    }();
    return pattern;
}

bool GuestClock::needsSync(Date a, Date b)
{
    // The absolute value makes the order of the dates irrelevant; a gap of exactly `tolerance`
    // needs no sync.
    return std::fabs(std::chrono::duration<double>(a - b).count()) > tolerance;
}

std::string GuestClock::dateArgument(Date date)
{
    // `floor` rounds towards the past, also before 1970, where plain truncation would round up.
    std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(date));
    std::tm parts {};
    if (!::gmtime_r(&seconds, &parts)) {
        // A time that can't be converted falls back to the start of 1970, "010100001970.00".
        parts = {};
        parts.tm_mday = 1;
        parts.tm_year = 70;
    }
    char text[64];
    // Month, day, hour, minute, year, then seconds, all in UTC to suit `-u`. 1766052000 gives
    // "121810002025.00".
    std::snprintf(text, sizeof text, "%02d%02d%02d%02d%04d.%02d", parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
        parts.tm_min, parts.tm_year + 1900, parts.tm_sec);
    return text;
}

std::string GuestClock::sudoersLine(std::string_view user, uint32_t uid)
{
    // In sudoers "#" introduces a user ID and "%" a group, and a space would split the name. Names
    // outside the plain set are therefore given by number: "a b" with ID 501 becomes "#501".
    bool plain = !user.empty() && user.front() != '#' && user.front() != '%' && user.front() != '-'
        && std::all_of(user.begin(), user.end(),
            [](char c) { return isPlainLetterOrDigit(c) || c == '.' || c == '_' || c == '-'; });
    std::string who = plain ? std::string(user) : "#" + std::to_string(uid);
    return who + " ALL=(root) NOPASSWD: /bin/date -u " + argumentPattern();
}

std::vector<std::string> GuestInfo::usableAddresses(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    std::vector<std::pair<std::string, std::string>> kept;
    for (const auto& pair : pairs) {
        std::string lower = pair.second;
        std::transform(lower.begin(), lower.end(), lower.begin(),
            [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
        // Loopback and link-local addresses are dropped. The lower-case copy serves only these
        // tests; the address is kept as it was written.
        if (lower.empty() || lower.starts_with("127.") || lower == "::1" || lower.starts_with("fe80")
            || lower.starts_with("169.254."))
            continue;
        kept.push_back(pair);
    }
    // IPv4 goes before IPv6, then en0 before other interfaces, then by interface name. The stable
    // sort keeps the input order within one interface.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
        bool a6 = a.second.find(':') != std::string::npos, b6 = b.second.find(':') != std::string::npos;
        if (a6 != b6)
            return !a6;
        bool aEn0 = a.first == "en0", bEn0 = b.first == "en0";
        if (aEn0 != bEn0)
            return aEn0;
        return bytesLess(a.first, b.first);
    });
    std::vector<std::string> addresses;
    for (const auto& pair : kept) {
        // Removing duplicates after the sort keeps each address at its best rank.
        if (std::find(addresses.begin(), addresses.end(), pair.second) == addresses.end())
            addresses.push_back(pair.second);
    }
    return addresses;
}

// Empty segments are skipped, while one without a leading number counts as 0, so "1..2b.x" gives
// 1, 2, 0.
std::vector<int64_t> GuestHelperVersion::components(std::string_view text)
{
    std::vector<int64_t> numbers;
    while (!text.empty()) {
        size_t dot = text.find('.');
        std::string_view segment = text.substr(0, dot);
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
        if (segment.empty())
            continue;
        std::string_view run = segment.substr(0, leadingNumberLength(segment));
        int64_t value = 0;
        // The run may hold numbers of other scripts, and then the whole segment counts as 0: "2½"
        // gives 0, not 2. A number too large for `int64_t` gives 0 as well.
        bool decimal = !run.empty() && std::all_of(run.begin(), run.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (decimal) {
            auto [end, error] = std::from_chars(run.data(), run.data() + run.size(), value);
            if (error != std::errc() || end != run.data() + run.size())
                value = 0;
        }
        numbers.push_back(value);
    }
    return numbers;
}

bool GuestHelperVersion::isNewer(std::string_view a, std::string_view b)
{
    std::vector<int64_t> left = components(a), right = components(b);
    size_t count = std::max(left.size(), right.size());
    for (size_t i = 0; i < count; ++i) {
        // Missing components count as 0, so "1.2" and "1.2.0" are equal and neither is newer.
        // Comparing numbers puts "1.10" above "1.9".
        int64_t x = i < left.size() ? left[i] : 0, y = i < right.size() ? right[i] : 0;
        if (x != y)
            return x > y;
    }
    return false;
}

}
