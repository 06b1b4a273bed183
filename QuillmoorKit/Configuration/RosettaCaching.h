#pragma once

#include <string>

namespace qm::RosettaCaching {

inline constexpr const char* socketPath = "/run/rosettad/rosetta.sock";
inline constexpr const char* cacheDirectory = "/var/cache/rosettad";

// The guest's service unit that keeps Rosetta's translations: nine lines, no final line feed.
std::string unitText();
// One shell line, for the user to run in the guest, that installs and starts the unit.
const std::string& installCommand();

}
