#pragma once

#include "QuillmoorKit/Configuration/DecodingError.h"

#include <optional>
#include <string_view>

namespace qm {

// How a VM is removed: deleted now, or moved to the Trash. Coded as "permanent" / "trash".
enum class VMRemovalMode { permanent, trash };

std::string_view toString(VMRemovalMode mode);
template <> std::optional<VMRemovalMode> fromString<VMRemovalMode>(std::string_view text);

}
