#include "QuillmoorKit/Configuration/HotKeySpec.h"

#include "QuillmoorKit/Configuration/KeyboardShortcutCatalog.h"

#include <charconv>

namespace qm {

namespace {

    struct Member {
        uint8_t bit;
        const char* glyph;
        const char* name;
        uint32_t carbon;
    };
    constexpr Member members[] = { { HotKeyModifiers::control, "\u2303", "Control", 0x1000 },
        { HotKeyModifiers::option, "\u2325", "Option", 0x800 }, { HotKeyModifiers::shift, "\u21E7", "Shift", 0x200 },
        { HotKeyModifiers::command, "\u2318", "Command", 0x100 } };

    template <typename Number> std::optional<Number> decimal(std::string_view text)
    {
        Number value {};
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size())
            return std::nullopt;
        return value;
    }

}

std::string HotKeyModifiers::glyphs() const
{
    std::string text;
    for (auto& member : members)
        if (contains(member.bit))
            text += member.glyph;
    return text;
}

std::vector<std::string> HotKeyModifiers::names() const
{
    std::vector<std::string> list;
    for (auto& member : members)
        if (contains(member.bit))
            list.emplace_back(member.name);
    return list;
}

uint32_t HotKeyModifiers::carbonFlags() const
{
    uint32_t flags = 0;
    for (auto& member : members)
        if (contains(member.bit))
            flags |= member.carbon;
    return flags;
}

std::string HotKeySpec::Problem::message() const
{
    switch (kind) {
    case Kind::usedByMenu:
        return "Quillmoor uses that for " + title + ".";
    case Kind::needsModifier:
        return "Include Super or Alt.";
    case Kind::commandOnly:
        return "Add Super or Alt: Ctrl shortcuts belong to menus.";
    case Kind::unknownKey:
        return "That key can't be used.";
    }
    return {};
}

std::string HotKeySpec::keyName() const
{
    auto found = keyNames().find(keyCode);
    return found == keyNames().end() ? "?" : found->second;
}

std::string HotKeySpec::displayText() const
{
    return modifiers.glyphs() + keyName();
}

std::string HotKeySpec::spokenText() const
{
    std::string text;
    for (auto& name : modifiers.names())
        text += name + " ";
    auto special = specialKeyNames().find(keyCode);
    return text + (special != specialKeyNames().end() ? special->second : keyName());
}

std::string HotKeySpec::storageText() const
{
    return std::to_string(modifiers.rawValue) + ":" + std::to_string(keyCode);
}

std::optional<HotKeySpec> HotKeySpec::parse(std::string_view text)
{
    std::vector<std::string_view> pieces;
    while (!text.empty()) {
        size_t colon = text.find(':');
        std::string_view piece = text.substr(0, colon);
        if (!piece.empty())
            pieces.push_back(piece);
        text = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    }
    if (pieces.size() != 2)
        return std::nullopt;
    auto raw = decimal<uint8_t>(pieces[0]);
    auto key = decimal<uint16_t>(pieces[1]);
    if (!raw || !key || !keyNames().contains(*key))
        return std::nullopt;
    return HotKeySpec { *key, { *raw } };
}

std::optional<HotKeySpec::Problem> HotKeySpec::problem() const
{
    if (!keyNames().contains(keyCode))
        return Problem { Problem::Kind::unknownKey, {} };
    bool control = modifiers.contains(HotKeyModifiers::control), option = modifiers.contains(HotKeyModifiers::option);
    if (!control && !option && !modifiers.contains(HotKeyModifiers::command))
        return Problem { Problem::Kind::needsModifier, {} };
    if (control || option) {
        if (auto title = KeyboardShortcutCatalog::menuTitle(*this))
            return Problem { Problem::Kind::usedByMenu, *title };
        return std::nullopt;
    }
    return Problem { Problem::Kind::commandOnly, {} };
}

bool HotKeySpec::hasMenuKeyEquivalent() const
{
    auto found = keyNames().find(keyCode);
    if (found == keyNames().end())
        return false;
    const std::string& name = found->second;
    return name.size() == 1 && static_cast<unsigned char>(name[0]) < 0x80;
}

std::optional<HotKeySpec> HotKeySpec::switcherFromStored(const std::optional<std::string>& stored)
{
    if (!stored)
        return defaultSwitcher();
    if (stored->empty())
        return std::nullopt;
    return parse(*stored);
}

}
