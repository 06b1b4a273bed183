#pragma once

#include <optional>
#include <string_view>

// The key presses that cancel a prompt.
namespace qm::PromptKeys {

inline constexpr std::string_view escape = "\x1B";

// Escape, or Command-period; a key press without characters never cancels.
constexpr bool isCancel(std::optional<std::string_view> characters, bool command)
{
    if (!characters || characters->empty())
        return false;
    if (*characters == escape)
        return true;
    return command && *characters == ".";
}

}
