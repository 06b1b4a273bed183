/*
 * Turns typed text into whole numbers within fixed bounds, and such numbers back into text.
 * readAmount separates number and unit; parse and partDiskMB then scale, round and clamp, while
 * step moves a stored value and clamps it likewise. Scaling is binary for memory (1024) and
 * decimal for disks (1000).
 */
#include "QuillmoorKit/Control/ExactValue.h"

#include "Platform/Core/NumberText.h"
#include "Platform/Text/Text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qm::ExactValue {

namespace {
    struct Bounds {
        int64_t low, high;
    };

    Bounds bounds(Kind kind)
    {
        switch (kind) {
        case Kind::cores:
            return { 1, maxCores };
        case Kind::memory:
            return { memoryStepMB, maxMemoryMB };
        case Kind::disk:
            return { 1, maxDiskGB };
        }
        return { 1, 1 };
    }

    // Held in double before converting, so amounts of any size neither overflow nor wrap.
    int64_t held(double value, Kind kind)
    {
        Bounds b = bounds(kind);
        // Negated so that NaN, which fails every comparison, also yields the lower bound instead
        // of reaching the cast.
        if (!(value >= double(b.low)))
            return b.low;
        if (value >= double(b.high))
            return b.high;
        // The cast drops any fraction, so callers round or floor first.
        return int64_t(value);
    }

    int64_t held(__int128 value, Kind kind)
    {
        Bounds b = bounds(kind);
        // Clamped while still 128 bits wide; narrowing first could wrap a large sum into range.
        return int64_t(std::clamp<__int128>(value, b.low, b.high));
    }

    // Half-gigabyte steps of a stored memory size, rounded half away from zero.
    int64_t memorySteps(int64_t value)
    {
        // Division truncates toward zero and the remainder keeps the value's sign, hence the two
        // branches: 768 gives 1 remainder 256, which rounds up to 2.
        int64_t quotient = value / memoryStepMB, remainder = value % memoryStepMB;
        if (remainder * 2 >= memoryStepMB)
            ++quotient;
        else if (remainder * 2 <= -memoryStepMB)
            --quotient;
        return quotient;
    }
}

std::optional<Amount> readAmount(std::string_view input)
{
    std::string text = Text::lowercased(Text::trimmed(input));
    if (text.empty())
        return std::nullopt;
    static constexpr std::pair<std::string_view, Unit> suffixes[] = {
        { "mib", Unit::megabytes },
        { "gib", Unit::gigabytes },
        { "tib", Unit::terabytes },
        { "mb", Unit::megabytes },
        { "gb", Unit::gigabytes },
        { "tb", Unit::terabytes },
        { "m", Unit::megabytes },
        { "g", Unit::gigabytes },
        { "t", Unit::terabytes },
    };
    std::optional<Unit> unit;
    std::string_view number = text;
    for (const auto& [suffix, suffixUnit] : suffixes) {
        if (number.ends_with(suffix)) {
            unit = suffixUnit;
            // Drops blanks between number and unit, so "8 gb" leaves "8".
            number = Text::trimmed(number.substr(0, number.size() - suffix.size()), Text::spacesAndTabs);
            break;
        }
    }
    std::string digits(number);
    std::replace(digits.begin(), digits.end(), ',', '.');
    // Read the same whatever locale the process has set (strtod follows it).
    auto parsed = NumberText::parseDecimal(digits);
    // Zero and negative amounts are refused here, not raised to a kind's minimum.
    if (!parsed || !std::isfinite(*parsed) || !(*parsed > 0))
        return std::nullopt;
    double value = *parsed;
    return Amount { value, unit };
}

namespace {
    double diskGigabytes(const Amount& amount)
    {
        double factor = 1;
        if (amount.unit == Unit::megabytes)
            factor = 1.0 / 1000;
        else if (amount.unit == Unit::terabytes)
            factor = 1000;
        return amount.value * factor;
    }
}

// With a 100 GB disk, 99.7 compares as 99700 < 100000 and is floored to 99, where plain rounding
// would give 100. 99.9996 rounds to 100000 MB, counts as unchanged and gives 100.
int64_t wholeDiskGB(double gigabytes, std::optional<int64_t> diskNowGB)
{
    // Compared in whole MB, the finest size the tool sends.
    if (diskNowGB && std::round(gigabytes * 1000) < double(*diskNowGB) * 1000)
        return held(std::floor(gigabytes), Kind::disk);
    return held(std::round(gigabytes), Kind::disk);
}

std::optional<int64_t> partDiskMB(std::string_view text)
{
    auto amount = readAmount(text);
    if (!amount)
        return std::nullopt;
    double megabytes = std::round(diskGigabytes(*amount) * 1000);
    if (!(megabytes >= 1))
        megabytes = 1;
    // Capped before the cast to keep it in range. The cap is itself a whole number of GB, so
    // anything at or above it returns none below.
    megabytes = std::min(megabytes, double(maxDiskGB) * 1000);
    auto whole = int64_t(megabytes);
    if (whole % 1000 == 0)
        return std::nullopt;
    return whole;
}

std::optional<int64_t> parse(std::string_view text, Kind kind, std::optional<int64_t> diskNowGB)
{
    auto amount = readAmount(text);
    if (!amount)
        return std::nullopt;
    switch (kind) {
    case Kind::cores:
        // A core count has no unit, so "8 gb" is refused.
        if (amount->unit)
            return std::nullopt;
        return held(std::round(amount->value), kind);
    case Kind::memory: {
        // Memory without a unit is read as gigabytes. "1.3" becomes 1331.2 MB, or 2.6 steps, which
        // rounds to 3 and gives 1536.
        double factor = 1024;
        if (amount->unit == Unit::megabytes)
            factor = 1;
        else if (amount->unit == Unit::terabytes)
            factor = 1'048'576;
        double steps = std::round(amount->value * factor / double(memoryStepMB));
        return held(steps * double(memoryStepMB), kind);
    }
    case Kind::disk:
        return wholeDiskGB(diskGigabytes(*amount), diskNowGB);
    }
    return std::nullopt;
}

std::string format(int64_t value, Kind kind)
{
    if (kind != Kind::memory)
        return std::to_string(value);
    // Counts in half gigabytes: 8704 MB is 17 halves, shown as "8.5".
    int64_t halves = memorySteps(value);
    if (halves % 2 == 0)
        return std::to_string(halves / 2);
    // -1 / 2 is 0 and loses the sign, so "-0" is written out to give "-0.5".
    return (halves < 0 && halves / 2 == 0 ? "-0" : std::to_string(halves / 2)) + ".5";
}

int64_t step(int64_t value, int64_t steps, Kind kind)
{
    // Memory snaps to the grid before moving: 700 MB is 1 step, so one step up gives 1024. The
    // 128-bit arithmetic can't overflow for any 64-bit inputs.
    if (kind == Kind::memory)
        return held((__int128(memorySteps(value)) + steps) * memoryStepMB, kind);
    return held(__int128(value) + steps, kind);
}

std::optional<std::string> unitLabel(Kind kind)
{
    if (kind == Kind::cores)
        return std::nullopt;
    return "GB";
}

}
