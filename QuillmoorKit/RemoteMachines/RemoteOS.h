#pragma once

#include "QuillmoorKit/Configuration/DecodingError.h"

#include <optional>
#include <string>
#include <string_view>

namespace qm {

// What a remote machine runs; stored as the case's name.
enum class RemoteOS { linux, windows, macOS, other };

std::string toString(RemoteOS os);
template <> std::optional<RemoteOS> fromString<RemoteOS>(std::string_view text);

}
