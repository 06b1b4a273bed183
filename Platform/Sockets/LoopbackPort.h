#pragma once

#include <cstdint>
#include <optional>

namespace qm {

// A loopback TCP port that was free a moment ago; none when the system hands out none.
std::optional<uint16_t> freeLoopbackPort();

} // namespace qm
