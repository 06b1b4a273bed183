#include "QuillmoorKit/VMWindow/ShortcutGroups.h"

#include <array>

namespace qm {

KeyboardShortcutCatalog::Group KeyboardShortcutCatalog::alwaysOnTheMac(
    ReleaseShortcut release, const std::optional<HotKeySpec>& switcher)
{
    Group group { "Always on This Computer",
        { { "Release the Keyboard", ReleaseShortcuts::glyphs(release), std::nullopt } } };
    if (switcher)
        group.shortcuts.push_back({ "VM Switcher", switcher->displayText(), switcher });
    return group;
}

KeyboardShortcutCatalog::KeyMapping KeyboardShortcutCatalog::mappingOf(const Group&, const Shortcut& shortcut)
{
    if (shortcut.title == "Release the Keyboard")
        return KeyMapping::guest;
    return KeyMapping::menus;
}

std::string KeyboardShortcutCatalog::desktopKeys(std::string_view keys, KeyMapping mapping)
{
    struct Glyph {
        std::string_view text;
        uint8_t member;
    };
    static constexpr std::array<Glyph, 4> glyphs { { { "\u2303", HotKeyModifiers::control },
        { "\u2325", HotKeyModifiers::option }, { "\u21E7", HotKeyModifiers::shift },
        { "\u2318", HotKeyModifiers::command } } };

    auto word = [&](std::string_view token) {
        uint8_t held = 0;
        bool found = true;
        while (found) {
            found = false;
            for (auto& glyph : glyphs)
                if (token.starts_with(glyph.text)) {
                    held |= glyph.member;
                    token.remove_prefix(glyph.text.size());
                    found = true;
                }
        }
        if (!held)
            return std::string(token);
        bool guest = mapping == KeyMapping::guest;
        uint8_t meta = guest ? HotKeyModifiers::command : HotKeyModifiers::control;
        uint8_t ctrl = guest ? HotKeyModifiers::control : HotKeyModifiers::command;
        // Qt's order, so these read like the menus' own texts.
        std::string text;
        auto add = [&](std::string_view name) { text += (text.empty() ? "" : "+") + std::string(name); };
        if (held & meta)
            add("Super");
        if (held & ctrl)
            add("Ctrl");
        if (held & HotKeyModifiers::option)
            add("Alt");
        if (held & HotKeyModifiers::shift)
            add("Shift");
        if (token == "\u232B")
            token = "Backspace";
        if (!token.empty())
            add(token);
        return text;
    };

    std::string result;
    size_t start = 0;
    while (start <= keys.size()) {
        auto end = keys.find(' ', start);
        if (end == std::string_view::npos)
            end = keys.size();
        if (start > 0)
            result += ' ';
        result += word(keys.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

}
