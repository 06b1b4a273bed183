/*
 * Turns counts, sizes, durations, VM specs and statuses into short English texts. The composite
 * texts are built from the simple ones: a transfer line calls bytes and timeLeft, a spec line
 * calls cores and memory, and a status text calls uptime. A double passes through toWhole before
 * it becomes an integer, so NaN, infinity and huge values can't reach a cast whose result would be
 * undefined. The functions keep no state and can be called in any order.
 */
#include "QuillmoorKit/Rules/VMFormat.h"

#include "Platform/Core/NumberText.h"

#include <algorithm>
#include <cmath>

namespace qm::VMFormat {

namespace {

    // Far beyond any real duration or size, small enough to convert to an integer safely.
    constexpr double largestWhole = 9.0e15;

    int64_t toWhole(double value)
    {
        // Comes before the clamp because std::clamp would let NaN through to the cast. Infinity
        // also gives 0 here, not the limit.
        if (!std::isfinite(value))
            return 0;
        return static_cast<int64_t>(std::clamp(value, -largestWhole, largestWhole));
    }

    // Halves away from zero.
    int64_t nearest(double value)
    {
        return toWhole(std::round(value));
    }

    std::string oneDecimal(double value)
    {
        return NumberText::fixed(value, 1);
    }

}

std::string cores(int64_t count)
{
    return count == 1 ? "1 core" : std::to_string(count) + " cores";
}

std::string memory(int64_t megabytes)
{
    if (megabytes <= 1023)
        return std::to_string(megabytes) + " MB";
    double gigabytes = double(megabytes) / 1024;
    // Tests the quotient before rounding: 1024 MB gives "1 GB", but 1025 MB is not a whole number
    // and gives "1.0 GB".
    if (gigabytes == std::floor(gigabytes))
        return std::to_string(megabytes / 1024) + " GB";
    return oneDecimal(gigabytes) + " GB";
}

std::string decimal(double value)
{
    if (value >= 100)
        return std::to_string(nearest(value));
    auto text = oneDecimal(value);
    // Trims after rounding, so 5.04 becomes "5.0" and then "5". A value of 99.96 also comes this
    // way, as "100.0" and then "100".
    if (text.size() >= 2 && text.ends_with(".0"))
        text.resize(text.size() - 2);
    return text;
}

std::string bytes(int64_t count)
{
    // The unit follows from the exact count, not the rounded one, so 999'999 stays in this branch
    // and reads "1000 KB".
    if (count < 1'000'000)
        return std::to_string(nearest(double(count) / 1e3)) + " KB";
    if (count < 1'000'000'000)
        return std::to_string(nearest(double(count) / 1e6)) + " MB";
    if (count < 1'000'000'000'000)
        return decimal(double(count) / 1e9) + " GB";
    return decimal(double(count) / 1e12) + " TB";
}

std::string transferProgress(
    int64_t done, std::optional<int64_t> total, std::optional<double> bytesPerSecond, std::optional<double> secondsLeft)
{
    auto text = bytes(done);
    if (total && *total >= 1)
        text += " of " + bytes(*total);
    if (bytesPerSecond && std::isfinite(*bytesPerSecond) && *bytesPerSecond > 0)
        text += separator + bytes(toWhole(std::trunc(*bytesPerSecond))) + "/s";
    if (secondsLeft && std::isfinite(*secondsLeft))
        text += separator + timeLeft(*secondsLeft);
    return text;
}

std::string timeLeft(double seconds)
{
    int64_t n = toWhole(std::ceil(seconds));
    if (n <= 59)
        return "Less than a minute left";
    // Rounds up to whole minutes before splitting off hours: 3541 seconds give (3541 + 59) / 60 =
    // 60 minutes, shown as "1 hr left".
    int64_t minutes = (n + 59) / 60;
    if (minutes < 60)
        return std::to_string(minutes) + " min left";
    int64_t hours = minutes / 60;
    if (minutes % 60 == 0)
        return std::to_string(hours) + " hr left";
    return std::to_string(hours) + " hr " + std::to_string(minutes % 60) + " min left";
}

std::string uptime(double seconds)
{
    // The comparison is false for NaN, so NaN and negative times both count as 0.
    int64_t t = seconds > 0 ? toWhole(std::trunc(seconds)) : 0;
    if (t < 60)
        return "Just started";
    if (t < 3600)
        return std::to_string(t / 60) + "m";
    if (t < 86'400)
        return std::to_string(t / 3600) + "h " + std::to_string(t % 3600 / 60) + "m";
    return std::to_string(t / 86'400) + "d " + std::to_string(t % 86'400 / 3600) + "h";
}

std::string specSummary(const VMSpec& spec, CPUArch hostArch)
{
    std::string guest(displayName(spec.guest));
    if (spec.arch != hostArch)
        guest += spec.arch == CPUArch::x86_64 ? " (x86-64)" : " (Arm)";
    return guest + separator + cores(spec.cpuCount) + separator + memory(spec.memoryMB);
}

std::string statusText(const VMStatus& status, std::optional<double> secondsSinceStart)
{
    auto text = status.label().value_or("Stopped");
    if (status.kind() == VMStatus::Kind::running && secondsSinceStart && std::isfinite(*secondsSinceStart))
        text += separator + uptime(*secondsSinceStart);
    return text;
}

std::string statusLine(const std::string& name, GuestOS guest, const VMStatus& status)
{
    return name + ", " + std::string(displayName(guest)) + ", " + status.lowercaseLabel();
}

std::string clause(std::string reason)
{
    while (!reason.empty() && (reason.back() == '.' || reason.back() == ' '))
        reason.pop_back();
    // An upper-case second letter marks an abbreviation: "VMs are busy." becomes "VMs are busy",
    // while "The disk is full." becomes "the disk is full".
    if (reason.size() > 1 && reason[1] >= 'A' && reason[1] <= 'Z')
        return reason;
    if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z')
        reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
    return reason;
}

}
