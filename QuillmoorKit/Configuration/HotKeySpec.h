#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Modifier keys held in a combination, stored as one byte. Bits beyond the four members are
// carried along as they were read.
struct HotKeyModifiers {
    static constexpr uint8_t control = 1, option = 2, shift = 4, command = 8;

    uint8_t rawValue = 0;

    bool contains(uint8_t member) const { return (rawValue & member) == member; }
    bool isEmpty() const { return rawValue == 0; }
    bool operator==(const HotKeyModifiers&) const = default;

    // ⌃ ⌥ ⇧ ⌘ of the members, in that order, run together.
    std::string glyphs() const;
    // "Control", "Option", "Shift", "Command" of the members, in that order.
    std::vector<std::string> names() const;
    // The classic mask of the members: Command 0x100, Shift 0x200, Option 0x800, Control 0x1000.
    uint32_t carbonFlags() const;
};

// One key with modifiers: the VM switcher's global hot key, and the chords of the menus it must
// not take. Key codes are Mac virtual key codes, whatever keyboard the host has.
struct HotKeySpec {
    uint16_t keyCode = 0;
    HotKeyModifiers modifiers;

    bool operator==(const HotKeySpec&) const = default;

    // ⌃⌥V.
    static constexpr HotKeySpec defaultSwitcher() { return { 9, { HotKeyModifiers::control | HotKeyModifiers::option } }; }

    // Why a chord can't be the global hot key.
    struct Problem {
        enum class Kind { usedByMenu, needsModifier, commandOnly, unknownKey };
        Kind kind;
        // The menu item's title for usedByMenu.
        std::string title;

        std::string message() const;
        bool operator==(const Problem&) const = default;
    };

    // The base key-name table: letters, digits, punctuation, glyphs for Return/Tab/Delete/arrows,
    // "Space", F1-F12.
    static const std::map<uint16_t, std::string>& keyNames();
    // The long names of the keys the base table shows as glyphs.
    static const std::map<uint16_t, std::string>& specialKeyNames();

    // The key's name, "?" when it has none.
    std::string keyName() const;
    // ⌃⌥V.
    std::string displayText() const;
    // "Control Option V": the accessibility text of a shown shortcut.
    std::string spokenText() const;
    // "3:9", the form kept in the preferences.
    std::string storageText() const;
    // Reads storageText back; none for anything malformed or a key without a name.
    static std::optional<HotKeySpec> parse(std::string_view text);
    // None when the chord may be a global hot key: it needs Control or Option, and then must not
    // be one of the application's own menu shortcuts.
    std::optional<Problem> problem() const;
    // A menu shows the chord as its key equivalent only for a key named by one ASCII character.
    bool hasMenuKeyEquivalent() const;

    // The switcher's chord from the text stored under "switcher.hotKey": none stored gives the
    // default, an empty text means the user turned it off, a malformed text gives none.
    static std::optional<HotKeySpec> switcherFromStored(const std::optional<std::string>& stored);
};

}

template <> struct std::hash<qm::HotKeySpec> {
    size_t operator()(const qm::HotKeySpec& spec) const noexcept
    {
        return std::hash<uint32_t>()(uint32_t(spec.keyCode) << 8 | spec.modifiers.rawValue);
    }
};
