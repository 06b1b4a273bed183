/*
 * Turns the raw bytes of a serial console into plain text of bounded length, and keys into the
 * bytes a terminal would send. append() holds back an unfinished UTF-8 character, decodes the rest
 * and passes it through filter(), which drops escape sequences and settles line ends and
 * backspaces. commit() then adds the outcome to the text and trims the front. The Edit describes
 * the same change for a copy kept elsewhere: delete from the end, append, then trim the start,
 * counted in UTF-16 units. Decoding and filter state lasts between calls, so output may be split
 * at any byte.
 */
#include "QuillmoorKit/SerialConsole/ConsoleBuffer.h"

#include "Platform/Text/UnicodeText.h"

#include <algorithm>

namespace qm {

namespace {

    constexpr char32_t lineFeed = U'\n';

    bool isHighSurrogate(char16_t unit)
    {
        return unit >= 0xD800 && unit <= 0xDBFF;
    }
    bool isLowSurrogate(char16_t unit)
    {
        return unit >= 0xDC00 && unit <= 0xDFFF;
    }

    // Scalars from 0x10000 up become a surrogate pair. For 0x1F600 the remainder is 0xF600: its
    // upper bits, 0x3D, give 0xD83D and its lower ten, 0x200, give 0xDE00.
    void appendScalar(std::u16string& text, char32_t c)
    {
        if (c < 0x10000) {
            text.push_back(static_cast<char16_t>(c));
        } else {
            c -= 0x10000;
            text.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            text.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        }
    }

    // UTF-16 length of the last scalar of the text; 0 for empty text.
    size_t lastScalarLength(const std::u16string& text)
    {
        if (text.empty())
            return 0;
        // A pair counts as one character, so a backspace can't leave half of it behind; a lone
        // surrogate counts as one unit.
        if (text.size() >= 2 && isLowSurrogate(text.back()) && isHighSurrogate(text[text.size() - 2]))
            return 2;
        return 1;
    }

    std::u16string utf16Of(std::string_view utf8)
    {
        auto units = UnicodeText::utf16(UnicodeText::repairedUTF8(utf8));
        return units ? *units : std::u16string();
    }

}

ConsoleBuffer::ConsoleBuffer(int64_t limit)
    : m_limit(std::max(limit, minimumLimit))
{
}

// Length of the front part that can be decoded now. For the bytes 61 E2 82 the answer is 1: E2
// announces two more bytes and only one has come, so both wait for the next call.
size_t ConsoleBuffer::completeUTF8Length(std::string_view bytes)
{
    if (bytes.empty())
        return 0;
    size_t k = 0;
    // Counts the continuation bytes at the end. Three are enough, as no lead byte recognised below
    // needs more.
    while (k < 3 && k < bytes.size()) {
        auto byte = static_cast<uint8_t>(bytes[bytes.size() - 1 - k]);
        if (byte < 0x80 || byte > 0xBF)
            break;
        ++k;
    }
    // Without a lead byte in reach there is nothing to wait for, so the bytes go on to be
    // repaired. This also keeps the subtraction below from wrapping when all bytes are
    // continuations.
    if (k == bytes.size() || k == 3)
        return bytes.size();
    size_t leadIndex = bytes.size() - 1 - k;
    auto lead = static_cast<uint8_t>(bytes[leadIndex]);
    // Stays 0 for ASCII and for bytes that can't lead a sequence, which makes the whole input
    // count as complete.
    size_t needed = 0;
    if (lead >= 0xC0 && lead <= 0xDF)
        needed = 1;
    else if (lead >= 0xE0 && lead <= 0xEF)
        needed = 2;
    else if (lead >= 0xF0 && lead <= 0xF7)
        needed = 3;
    return k >= needed ? bytes.size() : leadIndex;
}

ConsoleBuffer::Edit ConsoleBuffer::append(std::string_view bytes)
{
    m_pendingBytes.append(bytes);
    size_t complete = completeUTF8Length(m_pendingBytes);
    Edit edit;
    if (complete > 0) {
        auto decoded
            = UnicodeText::scalars(UnicodeText::repairedUTF8(std::string_view(m_pendingBytes).substr(0, complete)));
        m_pendingBytes.erase(0, complete);
        if (decoded)
            for (char32_t c : *decoded)
                filter(c, edit);
    }
    commit(edit);
    return edit;
}

// Takes one character through the escape state machine and, outside a sequence, into the edit. The
// state is a member, so a sequence cut in two by separate appends is still removed whole.
void ConsoleBuffer::filter(char32_t c, Edit& edit)
{
    switch (m_escape) {
    case EscapeState::escape:
        if (c == U'#' || c == U'%' || c == U'(' || c == U')' || c == U'*' || c == U'+')
            m_escape = EscapeState::charset;
        else if (c == U'[')
            m_escape = EscapeState::csi;
        else if (c == U']')
            m_escape = EscapeState::osc;
        else
            m_escape = EscapeState::none;
        return;
    case EscapeState::csi:
        // Parameters lie below this range: in ESC [ 3 1 m the digits are swallowed and the m ends
        // the sequence.
        if (c >= 0x40 && c <= 0x7E)
            m_escape = EscapeState::none;
        return;
    case EscapeState::osc:
        if (c == 0x1B)
            m_escape = EscapeState::oscEscape;
        else if (c == 0x07)
            m_escape = EscapeState::none;
        return;
    case EscapeState::oscEscape:
        // ESC and a backslash end the string; after any other character the string goes on.
        m_escape = c == U'\\' ? EscapeState::none : EscapeState::osc;
        return;
    case EscapeState::charset:
        // Exactly one character follows the introducer, such as the B in ESC ( B.
        m_escape = EscapeState::none;
        return;
    case EscapeState::none:
        break;
    }
    // A carriage return is held until the next character shows whether a line feed belongs to it.
    // CR LF gives one line feed and CR followed by "a" gives a line feed and the "a". One at the
    // end of the input stays held until the next append.
    if (m_pendingCarriageReturn) {
        m_pendingCarriageReturn = false;
        appendScalar(edit.appended, lineFeed);
        if (c == lineFeed)
            return;
    }
    if (c == 0x08) {
        backspace(edit);
    } else if (c == U'\t' || c == lineFeed) {
        appendScalar(edit.appended, c);
    } else if (c == U'\r') {
        m_pendingCarriageReturn = true;
    } else if (c == 0x1B) {
        m_escape = EscapeState::escape;
    } else if (c < 0x20 || c == 0x7F) {
        // Other controls, BEL included, are dropped.
    } else {
        appendScalar(edit.appended, c);
    }
}

void ConsoleBuffer::backspace(Edit& edit)
{
    // Never past a line break: the start of the current line is as far back as it goes.
    if (!edit.appended.empty()) {
        // Characters not yet committed are taken back first, and don't count as deletions because
        // no copy has seen them.
        if (edit.appended.back() != u'\n')
            edit.appended.resize(edit.appended.size() - lastScalarLength(edit.appended));
        return;
    }
    if (m_text.empty() || m_text.back() == u'\n')
        return;
    // Reached only while nothing is waiting to be appended, so deletions always precede the
    // appended text. With "ab" stored, a backspace and "c" give one deletion and "c" appended,
    // making "ac".
    auto length = lastScalarLength(m_text);
    m_text.resize(m_text.size() - length);
    m_utf16Count -= static_cast<int64_t>(length);
    edit.deletedFromEnd += static_cast<int64_t>(length);
}

void ConsoleBuffer::commit(Edit& edit)
{
    m_text += edit.appended;
    m_utf16Count += static_cast<int64_t>(edit.appended.size());
    if (m_utf16Count <= m_limit)
        return;
    // Cuts well below the limit, so that a full buffer isn't trimmed again on each append. With a
    // limit of 1000 and 1200 units, the cut starts at 400 and moves on past the next line feed;
    // one at 420 means 421 units go and 779 stay.
    int64_t keep = m_limit * 4 / 5;
    auto position = static_cast<size_t>(m_utf16Count - keep);
    // Steps back so that a cut without a line feed to aim for doesn't split a surrogate pair.
    if (position < m_text.size() && position > 0 && isLowSurrogate(m_text[position])
        && isHighSurrogate(m_text[position - 1]))
        --position;
    auto lineEnd = m_text.find(u'\n', position);
    size_t cut = lineEnd == std::u16string::npos ? position : lineEnd + 1;
    int64_t before = m_utf16Count;
    m_text.erase(0, cut);
    m_utf16Count = static_cast<int64_t>(m_text.size());
    edit.trimmedFromStart = before - m_utf16Count;
}

// Puts a line of its own into the output: after "abc", the line "x" is appended as a line feed,
// "x" and a line feed. The line bypasses filter(), so its control characters stay.
ConsoleBuffer::Edit ConsoleBuffer::appendLine(std::string_view line)
{
    Edit edit;
    if (!m_text.empty() && m_text.back() != u'\n')
        edit.appended.push_back(u'\n');
    edit.appended += utf16Of(line);
    edit.appended.push_back(u'\n');
    // Ends a sequence the output left open, which would otherwise swallow the start of what comes
    // next.
    m_escape = EscapeState::none;
    m_pendingCarriageReturn = false;
    commit(edit);
    return edit;
}

// Forgets the decoding state with the text, so that a half-received character or sequence doesn't
// affect new output. No Edit is returned; a copy has to be emptied separately.
void ConsoleBuffer::clear()
{
    m_text.clear();
    m_utf16Count = 0;
    m_pendingBytes.clear();
    m_escape = EscapeState::none;
    m_pendingCarriageReturn = false;
}

std::string ConsoleInput::bytes(const Key& key)
{
    switch (key.kind) {
    case Key::Kind::text:
        return key.payload;
    case Key::Kind::control: {
        if (key.payload.empty())
            return {};
        char first = key.payload[0];
        // Both cases give the same byte: "C" becomes "c", 0x63, and is sent as 3. Only the first
        // byte of the payload counts, and anything but a letter sends nothing.
        if (first >= 'A' && first <= 'Z')
            first = static_cast<char>(first - 'A' + 'a');
        if (first >= 'a' && first <= 'z')
            return std::string(1, static_cast<char>(first - 0x60));
        return {};
    }
    case Key::Kind::returnKey:
        return "\r";
    case Key::Kind::deleteKey:
        return "\x7f";
    case Key::Kind::tab:
        return "\t";
    case Key::Kind::escape:
        return "\x1b";
    case Key::Kind::up:
        return "\x1b[A";
    case Key::Kind::down:
        return "\x1b[B";
    case Key::Kind::right:
        return "\x1b[C";
    case Key::Kind::left:
        return "\x1b[D";
    }
    return {};
}

std::string ConsoleKeySequences::tildeSequence(int number)
{
    return "\x1b[" + std::to_string(number) + "~";
}

std::optional<std::string> ConsoleKeySequences::functionKey(int number)
{
    // The numbers skip 16 and 22, so they need a table: key 5 sends 15, but key 6 sends 17. Keys 1
    // to 4 use letters instead, P to S.
    static constexpr int tildeNumbers[] = { 15, 17, 18, 19, 20, 21, 23, 24 };
    if (number >= 1 && number <= 4)
        return std::string("\x1bO") + static_cast<char>('P' + number - 1);
    if (number >= 5 && number <= 12)
        return tildeSequence(tildeNumbers[number - 5]);
    return std::nullopt;
}

std::optional<std::string> ConsoleKeySequences::sequence(uint16_t keyCode)
{
    switch (keyCode) {
    case 114:
        return tildeSequence(2);
    case 115:
        return tildeSequence(1);
    case 116:
        return tildeSequence(5);
    case 117:
        return tildeSequence(3);
    case 119:
        return tildeSequence(4);
    case 121:
        return tildeSequence(6);
    }
    // The order carries the meaning: position plus one is the function key's number. Code 96
    // stands at position 4, so it becomes key 5 and sends ESC [ 15 ~.
    static constexpr uint16_t functionKeyCodes[] = { 122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111 };
    for (int k = 0; k < 12; ++k)
        if (functionKeyCodes[k] == keyCode)
            return functionKey(k + 1);
    return std::nullopt;
}

std::string ConsoleKeySequences::metaPrefixed(std::string_view bytes)
{
    if (bytes.empty())
        return {};
    // Left and right become ESC b and ESC f, which line editors such as readline take as moves by
    // a word. The literals are split because "\x1bb" would be read as one longer hex escape.
    if (bytes == "\x1b[D")
        return "\x1b"
               "b";
    if (bytes == "\x1b[C")
        return "\x1b"
               "f";
    return "\x1b" + std::string(bytes);
}

}
