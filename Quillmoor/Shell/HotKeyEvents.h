#pragma once

#include "QuillmoorKit/Configuration/HotKeySpec.h"

#include <QKeySequence>
#include <optional>

class QKeyEvent;

namespace quillmoor {

// A key press as a chord: the key's Mac key code (by its place on the keyboard when the desktop
// says which key it was, else by what it types) and the modifiers, Command being Ctrl, Option Alt
// and Control Super. Lock keys don't count. None for a key without a Mac key code.
std::optional<qm::HotKeySpec> hotKeyOf(const QKeyEvent& event);
// The chord as the desktop's key sequence; empty for a key Qt can't name.
QKeySequence keySequenceOf(const qm::HotKeySpec& spec);
// The chord as written on the desktop: "Super+Alt+V".
QString shortcutText(const qm::HotKeySpec& spec);
// A menu item's key sequence for the switcher's chord: only for a key named by one character.
QKeySequence menuKeySequence(const std::optional<qm::HotKeySpec>& spec);

}
