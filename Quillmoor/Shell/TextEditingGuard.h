#pragma once

class QWidget;

namespace quillmoor {

// Whether the person is typing into an editable text field, so that editing shortcuts such as
// Ctrl+Backspace reach the text and not a menu command. Read-only text doesn't count.
bool isEditingText(const QWidget* focus);
bool isEditingText();

}
