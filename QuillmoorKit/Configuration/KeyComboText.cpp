/*
 * Turns a key combination into display text, spoken text, an id, key strokes and engine key names,
 * and builds most of the key-code tables these read. One ordered modifier table drives the
 * modifier part of the texts, strokes and engine names, so they agree on order; the key part is
 * then looked up by Mac key code, with a placeholder or an empty result when the code has no
 * entry. The tables are function-local statics, built on first use and then shared by reference.
 * The remapper at the end works on raw codes and flag bits and needs no table.
 */
#include "QuillmoorKit/Configuration/KeyCombo.h"

#include <algorithm>
#include <utility>

namespace qm {

namespace {

    // One row per modifier. `member` is the bit in HotKeyModifiers, and `keyCode` is the key that
    // the strokes press for it. A null `pcWord` means that the word depends on the guest, and
    // displayText() picks it.
    struct ModifierKey {
        uint8_t member;
        uint16_t keyCode;
        const char* glyph;
        const char* word;
        const char* pcWord;
        const char* engineName;
    };

    // In the one order every text and every stroke list uses.
    constexpr ModifierKey modifierKeys[] = {
        { HotKeyModifiers::control, 59, "\u2303", "Control", "Ctrl", "ctrl" },
        { HotKeyModifiers::option, 58, "\u2325", "Option", "Alt", "alt" },
        { HotKeyModifiers::shift, 56, "\u21E7", "Shift", "Shift", "shift" },
        { HotKeyModifiers::command, 55, "\u2318", "Command", nullptr, "meta_l" },
    };

    // Takes the table by value, so the shared base table stays as it is. An entry whose code is
    // already present replaces the old name.
    std::map<uint16_t, std::string> withEntries(
        std::map<uint16_t, std::string> table, std::initializer_list<std::pair<const uint16_t, std::string>> entries)
    {
        for (auto& [code, name] : entries)
            table[code] = name;
        return table;
    }

    // Null when the code has no entry. The pointer refers into the table, so the table must
    // outlive it; the static tables here do.
    const std::string* lookup(const std::map<uint16_t, std::string>& table, uint16_t code)
    {
        auto found = table.find(code);
        return found == table.end() ? nullptr : &found->second;
    }

    std::string joined(const std::vector<std::string>& parts, const char* separator)
    {
        std::string text;
        for (auto& part : parts) {
            if (!text.empty())
                text += separator;
            text += part;
        }
        return text;
    }

    // Changes ASCII letters only, so the bytes of a multi-byte UTF-8 character pass through intact
    // and the locale plays no part.
    std::string lowered(std::string text)
    {
        for (auto& c : text)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        return text;
    }

    // A character of the platform's private function-key range, as UTF-8.
    std::string privateCharacter(uint32_t scalar)
    {
        // The three-byte UTF-8 form, which fits scalars from 0x800 to 0xFFFF. For 0xF704 the bytes
        // are EF 9C 84.
        return { char(0xE0 | (scalar >> 12)), char(0x80 | ((scalar >> 6) & 0x3F)), char(0x80 | (scalar & 0x3F)) };
    }

}

std::optional<uint16_t> MacKeyCode::function(int n)
{
    if (n < 1 || n > 12)
        return std::nullopt;
    // Relies on functionKeys() being ordered from F1 to F12; KeyStroke::characters() relies on the
    // same order.
    return functionKeys()[size_t(n - 1)];
}

// Reads the general bits and ignores the device bits, so a left and a right key give the same
// result. Caps Lock and other flags are dropped.
HotKeyModifiers MacModifierFlags::hotKeyModifiers(uint64_t flags)
{
    uint8_t raw = 0;
    if (flags & control)
        raw |= HotKeyModifiers::control;
    if (flags & option)
        raw |= HotKeyModifiers::option;
    if (flags & shift)
        raw |= HotKeyModifiers::shift;
    if (flags & command)
        raw |= HotKeyModifiers::command;
    return { raw };
}

// Control plus option, raw value 3, gives 0x40000 | 0x1 | 0x80000 | 0x20 = 0xC0021. A right-hand
// origin can't be expressed, so a trip through HotKeyModifiers turns right-hand bits into
// left-hand ones.
uint64_t MacModifierFlags::eventFlags(HotKeyModifiers modifiers)
{
    uint64_t flags = 0;
    if (modifiers.contains(HotKeyModifiers::control))
        flags |= control | leftControl;
    if (modifiers.contains(HotKeyModifiers::option))
        flags |= option | leftOption;
    if (modifiers.contains(HotKeyModifiers::shift))
        flags |= shift | leftShift;
    if (modifiers.contains(HotKeyModifiers::command))
        flags |= command | leftCommand;
    return flags;
}

const std::map<uint16_t, std::string>& HotKeySpec::specialKeyNames()
{
    static const std::map<uint16_t, std::string> names { { 36, "Return" }, { 48, "Tab" }, { 51, "Delete" },
        { 123, "Left Arrow" }, { 124, "Right Arrow" }, { 125, "Down Arrow" }, { 126, "Up Arrow" }, { 49, "Space" } };
    return names;
}

const std::map<uint16_t, std::string>& KeyNames::macNames()
{
    static const auto names = withEntries(HotKeySpec::keyNames(),
        { { 53, "\u238B" }, { 117, "\u2326" }, { 115, "\u2196" }, { 119, "\u2198" }, { 116, "\u21DE" },
            { 121, "\u21DF" }, { 114, "Help" }, { 105, "F13" }, { 76, "\u2324" }, { 10, "\u00A7" } });
    return names;
}

const std::map<uint16_t, std::string>& KeyNames::spokenNames()
{
    // Holds just the keys whose glyph or short name reads badly aloud; spokenText() falls back to
    // the PC names for the rest.
    static const auto names = withEntries(HotKeySpec::specialKeyNames(),
        { { 53, "Escape" }, { 117, "Forward Delete" }, { 115, "Home" }, { 119, "End" }, { 116, "Page Up" },
            { 121, "Page Down" } });
    return names;
}

const std::map<uint16_t, std::string>& KeyNames::eventCharacters()
{
    static const std::map<uint16_t, std::string> characters = [] {
        std::map<uint16_t, std::string> table { { 36, "\r" }, { 48, "\t" }, { 49, " " }, { 51, "\x7F" },
            { 53, "\x1B" }, { 76, "\x03" } };
        // The navigation keys carry characters from the private range. The F keys are left out
        // because characters() computes theirs from their position.
        for (auto [code, scalar] : std::initializer_list<std::pair<uint16_t, uint32_t>> { { 117, 0xF728 },
                 { 115, 0xF729 }, { 119, 0xF72B }, { 116, 0xF72C }, { 121, 0xF72D }, { 114, 0xF746 }, { 123, 0xF702 },
                 { 124, 0xF703 }, { 126, 0xF700 }, { 125, 0xF701 } })
            table[code] = privateCharacter(scalar);
        return table;
    }();
    return characters;
}

const std::map<uint16_t, std::string>& KeyNames::engineNames()
{
    static const std::map<uint16_t, std::string> names = [] {
        std::map<uint16_t, std::string> table { { 36, "ret" }, { 48, "tab" }, { 49, "spc" }, { 51, "backspace" },
            { 53, "esc" }, { 117, "delete" }, { 115, "home" }, { 119, "end" }, { 116, "pgup" }, { 121, "pgdn" },
            { 114, "insert" }, { 105, "print" }, { 123, "left" }, { 124, "right" }, { 126, "up" }, { 125, "down" },
            { 76, "kp_enter" }, { 27, "minus" }, { 24, "equal" }, { 33, "bracket_left" }, { 30, "bracket_right" },
            { 41, "semicolon" }, { 39, "apostrophe" }, { 43, "comma" }, { 47, "dot" }, { 44, "slash" },
            { 42, "backslash" }, { 50, "grave_accent" }, { 10, "less" } };
        // Letters and digits take their engine name from the base table, lower-cased ("A" becomes
        // "a"). Punctuation names are also one character long but need the words listed above, and
        // "F1" fails the length test.
        for (auto& [code, name] : HotKeySpec::keyNames()) {
            bool alphanumeric = name.size() == 1
                && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')
                    || (name[0] >= '0' && name[0] <= '9'));
            if (alphanumeric)
                table[code] = lowered(name);
        }
        // The dereference relies on function() having a value for each n from 1 to 12.
        for (int n = 1; n <= 12; ++n)
            table[*MacKeyCode::function(n)] = "f" + std::to_string(n);
        return table;
    }();
    return names;
}

// The modifiers are left out of account, so Shift with the A key still carries "a". The lookups
// run from the specific to the general: fixed characters, function keys, then the key's own name.
std::string KeyStroke::characters() const
{
    if (phase == Phase::flagsChanged)
        return {};
    if (auto character = lookup(KeyNames::eventCharacters(), keyCode))
        return *character;
    const auto& functions = MacKeyCode::functionKeys();
    // The position gives the character: F1 at index 0 is 0xF704 and F12 at index 11 is 0xF70F.
    if (auto found = std::find(functions.begin(), functions.end(), keyCode); found != functions.end())
        return privateCharacter(0xF704 + uint32_t(found - functions.begin()));
    // Needs its own case, since its PC name "Print Screen" is longer than one character and would
    // yield no text below.
    if (keyCode == 105)
        return privateCharacter(0xF710);
    if (auto name = lookup(KeyNames::pcNames(), keyCode)) {
        // One character, which may take more than one byte ("§").
        size_t length = name->empty() ? 0 : 1;
        // Steps over UTF-8 continuation bytes (10xxxxxx). If the first character ends where the
        // name ends, the name is the character the key types; a longer name such as a word gives
        // no text.
        while (length < name->size() && (uint8_t((*name)[length]) & 0xC0) == 0x80)
            ++length;
        if (!name->empty() && length == name->size())
            return lowered(*name);
    }
    return {};
}

std::string KeyCombo::id() const
{
    // Uses the raw bits in decimal, so control and option with key 117 give "3:117".
    return std::to_string(modifiers.rawValue) + ":" + (keyCode ? std::to_string(*keyCode) : "-");
}

bool KeyCombo::isValid() const
{
    if (!keyCode)
        return !modifiers.isEmpty();
    // A modifier's own key is refused as the key, because modifiers belong in `modifiers`.
    return lookup(KeyNames::pcNames(), *keyCode) && !MacKeyCode::modifierKeys().count(*keyCode);
}

std::string KeyCombo::displayText(GuestOS guest) const
{
    // macOS style runs the glyphs together without a separator, while PC style joins words with
    // "+".
    if (guest == GuestOS::macOS) {
        std::string text;
        for (auto& modifier : modifierKeys)
            if (modifiers.contains(modifier.member))
                text += modifier.glyph;
        if (keyCode) {
            auto name = lookup(KeyNames::macNames(), *keyCode);
            text += name ? *name : "?";
        }
        return text;
    }
    std::vector<std::string> parts;
    for (auto& modifier : modifierKeys)
        if (modifiers.contains(modifier.member))
            parts.push_back(modifier.pcWord ? modifier.pcWord : guest == GuestOS::windows ? "Windows" : "Super");
    // An unnamed key shows as "?" rather than vanishing, so the combo can't be mistaken for a
    // modifiers-only one.
    if (keyCode) {
        auto name = lookup(KeyNames::pcNames(), *keyCode);
        parts.push_back(name ? *name : "?");
    }
    return joined(parts, "+");
}

std::string KeyCombo::spokenText(GuestOS guest) const
{
    if (guest != GuestOS::macOS) {
        auto text = displayText(guest);
        std::replace(text.begin(), text.end(), '+', ' ');
        return text;
    }
    std::vector<std::string> parts;
    for (auto& modifier : modifierKeys)
        if (modifiers.contains(modifier.member))
            parts.push_back(modifier.word);
    if (keyCode) {
        // The long name wins. Key 105 has none and falls back to the PC name, so it is spoken
        // "Print Screen" though macOS displays "F13".
        auto name = lookup(KeyNames::spokenNames(), *keyCode);
        if (!name)
            name = lookup(KeyNames::pcNames(), *keyCode);
        parts.push_back(name ? *name : "?");
    }
    return joined(parts, " ");
}

std::vector<KeyStroke> KeyCombo::strokes() const
{
    std::vector<KeyStroke> strokes;
    // Tracks what is down so far, because each flags-changed stroke must report the state after
    // it.
    HotKeyModifiers held;
    for (auto& modifier : modifierKeys)
        if (modifiers.contains(modifier.member)) {
            held.rawValue |= modifier.member;
            strokes.push_back({ KeyStroke::Phase::flagsChanged, modifier.keyCode, held });
        }
    if (keyCode) {
        // Both key strokes carry the full modifier set: the modifiers go down before the key and
        // are let go after it.
        strokes.push_back({ KeyStroke::Phase::keyDown, *keyCode, modifiers });
        strokes.push_back({ KeyStroke::Phase::keyUp, *keyCode, modifiers });
    }
    for (auto modifier = std::rbegin(modifierKeys); modifier != std::rend(modifierKeys); ++modifier)
        if (modifiers.contains(modifier->member)) {
            // The complement is computed as an int, hence the cast back to eight bits. Letting go
            // of option (2) from 3 leaves 1.
            held.rawValue &= uint8_t(~modifier->member);
            strokes.push_back({ KeyStroke::Phase::flagsChanged, modifier->keyCode, held });
        }
    return strokes;
}

std::optional<std::vector<std::string>> KeyCombo::qemuKeyNames() const
{
    std::vector<std::string> names;
    for (auto& modifier : modifierKeys)
        if (modifiers.contains(modifier.member))
            names.push_back(modifier.engineName);
    if (keyCode) {
        auto name = lookup(KeyNames::engineNames(), *keyCode);
        // Fails as a whole instead of returning the modifiers alone, which would send a different
        // combination.
        if (!name)
            return std::nullopt;
        names.push_back(*name);
    }
    if (names.empty())
        return std::nullopt;
    return names;
}

// The two swaps touch separate codes, so their order doesn't matter. Left stays left (55 and 59)
// and right stays right (54 and 62), and applying the mapping twice gives the original code.
uint16_t KeyRemapper::remapKeyCode(uint16_t code) const
{
    if (swapsCommandControl) {
        switch (code) {
        case 55:
            return 59;
        case 59:
            return 55;
        case 54:
            return 62;
        case 62:
            return 54;
        default:
            break;
        }
    }
    if (swapsISOKeys && (code == 10 || code == 50))
        return code == 10 ? 50 : 10;
    return code;
}

// Must swap the same modifiers as remapKeyCode(), or an event's key code and flags would disagree.
// The ISO swap concerns ordinary keys and has no flags to change.
uint64_t KeyRemapper::remapFlags(uint64_t flags) const
{
    if (!swapsCommandControl)
        return flags;
    auto swapBits = [&flags](uint64_t a, uint64_t b) {
        // Both bits are read before either is cleared. If both or neither are set, the result
        // equals the input.
        bool hasA = flags & a, hasB = flags & b;
        flags &= ~(a | b);
        if (hasA)
            flags |= b;
        if (hasB)
            flags |= a;
    };
    // The general bits and each side's device bits are swapped separately, which keeps the left or
    // right origin: 0x100008 becomes 0x40001.
    swapBits(MacModifierFlags::command, MacModifierFlags::control);
    swapBits(MacModifierFlags::leftCommand, MacModifierFlags::leftControl);
    swapBits(MacModifierFlags::rightCommand, MacModifierFlags::rightControl);
    return flags;
}

}
