/*
 * Declares the choices for closing a running VM's window, with their text conversions.
 */
#pragma once

#include "QuillmoorKit/Configuration/DecodingError.h"

#include <array>
#include <optional>
#include <string_view>

namespace qm {

// What closing a running VM's window does; a preference value.
enum class WindowCloseAction { ask, suspend, shutDown, keepRunning };

// fromString searches this list, so a choice left out of it could be written by toString but not
// read back.
inline constexpr std::array<WindowCloseAction, 4> allWindowCloseActions = { WindowCloseAction::ask,
    WindowCloseAction::suspend, WindowCloseAction::shutDown, WindowCloseAction::keepRunning };

std::string_view toString(WindowCloseAction action);
template <> std::optional<WindowCloseAction> fromString<WindowCloseAction>(std::string_view text);

std::string_view title(WindowCloseAction action);

}
