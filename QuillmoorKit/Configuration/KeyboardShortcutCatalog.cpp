/*
 * Holds one fixed table of shortcuts, built at the first call to groups() and handed out by
 * reference after that. menuTitle() walks the same table in its written order and stops at the
 * first row whose chord equals the one asked about. A row carries its chord twice, as glyphs to
 * show and as a key code with modifiers to compare, so both must change together.
 */
#include "QuillmoorKit/Configuration/KeyboardShortcutCatalog.h"

namespace qm {

namespace {

    // Joined with | into a single mask; 0 is a key pressed with no modifier, as for F11.
    constexpr uint8_t C = HotKeyModifiers::control, O = HotKeyModifiers::option, S = HotKeyModifiers::shift,
                      M = HotKeyModifiers::command;

    // Fills in the chord for its row, so a table row made here takes part in menuTitle().
    KeyboardShortcutCatalog::Shortcut row(const char* title, const char* keys, uint16_t key, uint8_t modifiers)
    {
        return { title, keys, HotKeySpec { key, { modifiers } } };
    }

}

// Written in the Mac's glyphs, ⌘ being Ctrl here and ⌃ Super (ShortcutGroups.h). None takes Super:
// Linux desktops keep Super chords for themselves. The console's take Shift, as terminals do, so
// that Ctrl with a letter still reaches the guest.
const std::vector<KeyboardShortcutCatalog::Group>& KeyboardShortcutCatalog::groups()
{
    static const std::vector<Group> all {
        { "Virtual Machines",
            { row("New VM", "\u2318N", 45, M), row("Import", "\u21E7\u2318I", 34, S | M),
                row("Start or Resume", "\u2318R", 15, M), row("Pause", "\u2318P", 35, M),
                row("Shut Down", "\u2318.", 47, M), row("Force Stop", "\u2325\u2318.", 47, O | M),
                row("Run Without Saving Changes", "\u2325\u2318R", 15, O | M),
                row("Take Snapshot", "\u21E7\u2318S", 1, S | M), row("Take Screenshot", "\u2325\u2318S", 1, O | M),
                row("Start or Stop Recording", "\u2325\u21E7\u2318S", 1, O | S | M), row("Clone", "\u2318D", 2, M),
                row("Open Window", "\u2318O", 31, M), row("VM Settings", "\u2325\u2318,", 43, O | M),
                row("Show in Files", "\u21E7\u2318R", 15, S | M), row("Delete", "\u2318\u232B", 51, M) } },
        { "Windows",
            { row("Full Screen", "F11", 103, 0), row("Show as Grid", "\u23181", 18, M),
                row("Show as List", "\u23182", 19, M), row("Find", "\u2318F", 3, M),
                row("Quick Preview", "Space or \u2318Y", 16, M),
                row("Show or Hide Inspector", "\u2325\u2318I", 34, O | M) } },
        { "Console",
            { row("Find in Console", "\u21E7\u2318F", 3, S | M), row("Find Next", "\u21E7\u2318G", 5, S | M),
                row("Find Previous", "\u21E7\u2318H", 4, S | M),
                row("Paste into the VM", "\u21E7\u2318V", 9, S | M) } },
    };
    return all;
}

std::optional<std::string> KeyboardShortcutCatalog::menuTitle(const HotKeySpec& spec)
{
    // The modifiers count as much as the key: key 1 gives "Take Snapshot" with S | M, "Take
    // Screenshot" with O | M, and nothing with M alone.
    for (auto& group : groups())
        for (auto& shortcut : group.shortcuts)
            if (shortcut.spec == spec)
                return shortcut.title;
    return std::nullopt;
}

}
