#pragma once

#include "QuillmoorKit/Configuration/DecodingError.h"

#include <optional>
#include <string_view>

namespace qm {

// A guest's or host's processor architecture. Stored strictly: "arm64" or "x86_64".
enum class CPUArch { arm64, x86_64 };

std::string_view toString(CPUArch arch);
template <> std::optional<CPUArch> fromString<CPUArch>(std::string_view text);

}
