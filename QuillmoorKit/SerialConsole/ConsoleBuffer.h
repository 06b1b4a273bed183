#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// The text of one VM's serial console, fed with raw guest bytes. Counts are UTF-16 code units,
// the unit of the text view that shows it, so an edit maps straight onto its ranges.
class ConsoleBuffer {
public:
    // One change, applied in this order: delete from the end, append, trim from the start.
    struct Edit {
        int64_t deletedFromEnd = 0;
        std::u16string appended;
        int64_t trimmedFromStart = 0;
        bool isEmpty() const { return deletedFromEnd == 0 && appended.empty() && trimmedFromStart == 0; }
        bool operator==(const Edit&) const = default;
    };

    static constexpr int64_t minimumLimit = 1000;

    explicit ConsoleBuffer(int64_t limit);

    Edit append(std::string_view bytes);
    // A whole line of our own, on a line of its own.
    Edit appendLine(std::string_view line);
    void clear();

    const std::u16string& text() const { return m_text; }
    int64_t utf16Count() const { return m_utf16Count; }
    int64_t limit() const { return m_limit; }
    const std::string& pendingBytes() const { return m_pendingBytes; }

    // How many leading bytes form whole characters; the rest waits for the next read.
    static size_t completeUTF8Length(std::string_view bytes);

private:
    enum class EscapeState { none, escape, csi, osc, oscEscape, charset };

    void filter(char32_t c, Edit& edit);
    void backspace(Edit& edit);
    void commit(Edit& edit);

    std::u16string m_text;
    int64_t m_utf16Count = 0;
    int64_t m_limit;
    std::string m_pendingBytes;
    EscapeState m_escape = EscapeState::none;
    bool m_pendingCarriageReturn = false;
};

// Bytes of ordinary key presses for a terminal.
namespace ConsoleInput {
    struct Key {
        enum class Kind { text, control, returnKey, deleteKey, tab, escape, up, down, left, right };
        Kind kind = Kind::text;
        // The text of `text`, the character of `control` (UTF-8).
        std::string payload;
        bool operator==(const Key&) const = default;
    };
    std::string bytes(const Key& key);
}

// Escape sequences of editing and function keys, by Mac virtual key code.
namespace ConsoleKeySequences {
    std::optional<std::string> sequence(uint16_t keyCode);
    // F1 to F12.
    std::optional<std::string> functionKey(int number);
    // ESC [ n ~
    std::string tildeSequence(int number);
    // Option as Meta: word moves for the arrows, else one ESC in front.
    std::string metaPrefixed(std::string_view bytes);
}

}
