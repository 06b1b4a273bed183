#include "QuillmoorKit/VMWindow/ShortcutGroups.h"

namespace qm {

KeyboardShortcutCatalog::Group KeyboardShortcutCatalog::alwaysOnTheMac(
    ReleaseShortcut release, const std::optional<HotKeySpec>& switcher)
{
    Group group { "Always on the Mac",
        { { "Release the Keyboard", ReleaseShortcuts::glyphs(release), std::nullopt } } };
    if (switcher)
        group.shortcuts.push_back({ "VM Switcher", switcher->displayText(), switcher });
    return group;
}

}
