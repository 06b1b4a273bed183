#pragma once

#include "QuillmoorKit/Configuration/DecodingError.h"

#include <optional>
#include <string_view>

namespace qm {

// What runs a VM: the in-process virtualization layer, or the optional engine with hardware
// acceleration or emulating a foreign processor. Stored strictly by case name.
enum class VMEngine { appleVirtualization, qemuAccelerated, qemuEmulated };

std::string_view toString(VMEngine engine);
template <> std::optional<VMEngine> fromString<VMEngine>(std::string_view text);

}
