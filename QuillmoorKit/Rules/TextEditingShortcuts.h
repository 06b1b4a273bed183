#pragma once

#include <cstdint>

// Lets Command-Delete edit the text in a text field instead of running the menu command bound to it.
namespace qm::TextEditingShortcuts {

inline constexpr uint16_t deleteKeyCode = 51;

constexpr bool isCommandDelete(uint16_t keyCode, bool command, bool shift, bool option, bool control)
{
    return keyCode == deleteKeyCode && command && !shift && !option && !control;
}

constexpr bool routesToText(uint16_t keyCode, bool command, bool shift, bool option, bool control, bool textHasFocus)
{
    return isCommandDelete(keyCode, command, shift, option, control) && textHasFocus;
}

}
