/*
 * Declares the actions, the list that iterates over them, and their conversions to and from text.
 */
#pragma once

#include "QuillmoorKit/Configuration/DecodingError.h"

#include <array>
#include <optional>
#include <string_view>

namespace qm {

// What a user or a caller asks a VM to do.
enum class VMAction { start, shutDown, forceStop, pause, resume, suspend, restart };

// A new enumerator must be added here as well: fromString searches this list and wouldn't find it
// otherwise.
inline constexpr std::array<VMAction, 7> allVMActions = { VMAction::start, VMAction::shutDown, VMAction::forceStop,
    VMAction::pause, VMAction::resume, VMAction::suspend, VMAction::restart };

std::string_view toString(VMAction action);
template <> std::optional<VMAction> fromString<VMAction>(std::string_view text);

std::string_view title(VMAction action);
std::string_view symbolName(VMAction action);

}
