#pragma once

#include "Platform/Core/Date.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The clock helpers of the macOS guest helper's side of the link.
namespace GuestClock {
    inline constexpr double tolerance = 2.0;
    // Twelve digits, a point, two digits: the argument `dateArgument` makes, as sudoers matches it.
    const std::string& argumentPattern();

    // More than `tolerance` seconds apart, either way.
    bool needsSync(Date a, Date b);
    // MMDDhhmmYYYY.ss in UTC, as `date -u` takes it to set the clock.
    std::string dateArgument(Date date);
    // Lets the user run `/bin/date -u` with that one argument as root without a password. A name
    // that sudoers could read as something else is replaced by "#" and the user's number.
    std::string sudoersLine(std::string_view user, uint32_t uid);
}

// Builds of the guest helper, compared as dotted numbers.
namespace GuestHelperVersion {
    // Empty segments dropped; each segment its leading number, 0 when there is none or it doesn't fit.
    std::vector<int64_t> components(std::string_view text);
    // A missing component counts as 0.
    bool isNewer(std::string_view a, std::string_view b);
}

}
