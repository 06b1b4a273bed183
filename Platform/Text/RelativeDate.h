#pragma once

#include <chrono>
#include <string>

namespace qm {

// How the distance is written: always as a number of units, or with the locale's names where it
// has one ("now", "yesterday", "last week").
enum class RelativeDatePresentation { numeric, named };

// "2 hours ago", "in 3 days": the distance from `now` to `date` in the largest whole unit, with
// full unit names, as the current locale writes it.
std::string relativeDateText(std::chrono::system_clock::time_point date, std::chrono::system_clock::time_point now,
    RelativeDatePresentation presentation = RelativeDatePresentation::numeric);

}
