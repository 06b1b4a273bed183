#pragma once

#include <chrono>
#include <string>

namespace qm {

// "2 hours ago", "in 3 days": the distance from `now` to `date` in the largest whole unit, with
// full unit names, as the current locale writes it.
std::string relativeDateText(std::chrono::system_clock::time_point date, std::chrono::system_clock::time_point now);

}
