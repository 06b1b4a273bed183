#include "QuillmoorKit/Configuration/KeyCombo.h"

namespace qm {

const std::set<uint16_t>& MacKeyCode::modifierKeys()
{
    static const std::set<uint16_t> keys { 55, 56, 57, 58, 59, 54, 60, 61, 62, 63 };
    return keys;
}

const std::vector<uint16_t>& MacKeyCode::functionKeys()
{
    static const std::vector<uint16_t> keys { 122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111 };
    return keys;
}

const std::map<uint16_t, std::string>& HotKeySpec::keyNames()
{
    static const std::map<uint16_t, std::string> names = [] {
        std::map<uint16_t, std::string> table { { 0, "A" }, { 1, "S" }, { 2, "D" }, { 3, "F" }, { 4, "H" }, { 5, "G" },
            { 6, "Z" }, { 7, "X" }, { 8, "C" }, { 9, "V" }, { 11, "B" }, { 12, "Q" }, { 13, "W" }, { 14, "E" },
            { 15, "R" }, { 16, "Y" }, { 17, "T" }, { 18, "1" }, { 19, "2" }, { 20, "3" }, { 21, "4" }, { 22, "6" },
            { 23, "5" }, { 24, "=" }, { 25, "9" }, { 26, "7" }, { 27, "-" }, { 28, "8" }, { 29, "0" }, { 30, "]" },
            { 31, "O" }, { 32, "U" }, { 33, "[" }, { 34, "I" }, { 35, "P" }, { 36, "\u21A9" }, { 37, "L" }, { 38, "J" },
            { 39, "'" }, { 40, "K" }, { 41, ";" }, { 42, "\\" }, { 43, "," }, { 44, "/" }, { 45, "N" }, { 46, "M" },
            { 47, "." }, { 48, "\u21E5" }, { 49, "Space" }, { 50, "`" }, { 51, "\u232B" }, { 123, "\u2190" },
            { 124, "\u2192" }, { 125, "\u2193" }, { 126, "\u2191" } };
        for (size_t n = 0; n < MacKeyCode::functionKeys().size(); ++n)
            table[MacKeyCode::functionKeys()[n]] = "F" + std::to_string(n + 1);
        return table;
    }();
    return names;
}

const std::map<uint16_t, std::string>& KeyNames::pcNames()
{
    static const std::map<uint16_t, std::string> names = [] {
        auto table = HotKeySpec::keyNames();
        for (auto& [code, name] : std::map<uint16_t, std::string> { { 36, "Enter" }, { 48, "Tab" }, { 51, "Backspace" },
                 { 53, "Esc" }, { 117, "Delete" }, { 115, "Home" }, { 119, "End" }, { 116, "Page Up" },
                 { 121, "Page Down" }, { 114, "Insert" }, { 105, "Print Screen" }, { 123, "Left" }, { 124, "Right" },
                 { 126, "Up" }, { 125, "Down" }, { 76, "Enter" }, { 10, "\u00A7" } })
            table[code] = name;
        return table;
    }();
    return names;
}

KeyCombo KeyCombo::ctrlAltFunction(int n)
{
    if (n < 1 || n > 12)
        return { { 3 }, std::nullopt };
    return { { 3 }, MacKeyCode::functionKeys()[size_t(n - 1)] };
}

std::vector<KeyCombo> KeyCombo::suggestions(GuestOS guest)
{
    switch (guest) {
    case GuestOS::macOS:
        return { forceQuit() };
    case GuestOS::windows:
        return { ctrlAltDelete(), printScreen(), superKey() };
    case GuestOS::linux:
    case GuestOS::other:
        break;
    }
    std::vector<KeyCombo> combos;
    for (int n = 1; n <= 7; ++n)
        combos.push_back(ctrlAltFunction(n));
    for (KeyCombo combo : { ctrlAltDelete(), ctrlAltBackspace(), printScreen(), superKey() })
        combos.push_back(combo);
    return combos;
}

namespace {

    const std::map<char, uint16_t>& typingKeys()
    {
        static const std::map<char, uint16_t> keys = [] {
            std::map<char, uint16_t> table { { ' ', 49 }, { '\n', 36 }, { '\r', 36 }, { '\t', 48 } };
            const std::string_view punctuation = "-=[];',./\\`";
            for (auto& [code, name] : HotKeySpec::keyNames()) {
                if (name.size() != 1)
                    continue;
                char c = name[0];
                if (c >= 'A' && c <= 'Z')
                    c = char(c - 'A' + 'a');
                if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || punctuation.find(c) != std::string_view::npos)
                    table[c] = code;
            }
            return table;
        }();
        return keys;
    }

    const std::map<char, char>& shiftedSymbols()
    {
        static const std::map<char, char> symbols { { '!', '1' }, { '@', '2' }, { '#', '3' }, { '$', '4' },
            { '%', '5' }, { '^', '6' }, { '&', '7' }, { '*', '8' }, { '(', '9' }, { ')', '0' }, { '_', '-' },
            { '+', '=' }, { '{', '[' }, { '}', ']' }, { ':', ';' }, { '"', '\'' }, { '<', ',' }, { '>', '.' },
            { '?', '/' }, { '|', '\\' }, { '~', '`' } };
        return symbols;
    }

}

std::optional<std::vector<KeyCombo>> KeyCombo::combosForText(std::string_view text)
{
    const auto& keys = typingKeys();
    std::vector<KeyCombo> combos;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // CR LF is one character of its own, and nothing types it.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            return std::nullopt;
        if (auto key = keys.find(c); key != keys.end()) {
            combos.push_back({ {}, key->second });
        } else if (c >= 'A' && c <= 'Z') {
            combos.push_back({ { HotKeyModifiers::shift }, keys.at(char(c - 'A' + 'a')) });
        } else if (auto symbol = shiftedSymbols().find(c); symbol != shiftedSymbols().end()) {
            combos.push_back({ { HotKeyModifiers::shift }, keys.at(symbol->second) });
        } else {
            return std::nullopt;
        }
    }
    return combos;
}

}
