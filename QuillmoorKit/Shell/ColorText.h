#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qm::ColorText {

// A colour written "#" and hexadecimal digits, as glyphs and setups carry it: the low 24 bits of a
// number that fits in 32 bits (so "#FF8040CC" is 0x8040CC, as stored values have always read).
// None for anything else; callers then use the application's accent.
std::optional<uint32_t> rgb(const std::optional<std::string>& text);

}
