/*
 * Holds the rules that decide when the guest gets the keyboard and pointer, and when the host gets
 * them back. The release shortcuts and capture modes are enums with fixed text forms, read back by
 * searching their own lists. A chosen shortcut's modifiers become the chord of the detector, which
 * takes in modifier changes and key presses and reports a completed chord once all modifiers are
 * up. The pointer rules are separate: one rewrites Control-clicks, the other remembers that a
 * swallowed mouse-down still has a mouse-up to come.
 */
#include "QuillmoorKit/VMWindow/KeyboardCapture.h"

namespace qm {

namespace {

    struct ModifierName {
        uint8_t member;
        const char* glyph;
        const char* word;
    };
    // The order here is the order of the output: Command+Option reads "⌥⌘", whatever the enum case
    // is called.
    constexpr ModifierName modifierNames[] = { { HotKeyModifiers::control, "\u2303", "Control" },
        { HotKeyModifiers::option, "\u2325", "Option" }, { HotKeyModifiers::shift, "\u21E7", "Shift" },
        { HotKeyModifiers::command, "\u2318", "Command" } };

    // Matches the exact text, case included. A value left out of `all` can't be read back, even if
    // `raw` has a text for it.
    template <typename E> std::optional<E> findRaw(const std::vector<E>& all, const std::string& text,
        std::string (*raw)(E))
    {
        for (auto value : all)
            if (raw(value) == text)
                return value;
        return std::nullopt;
    }

}

const std::vector<ReleaseShortcut>& ReleaseShortcuts::all()
{
    static const std::vector<ReleaseShortcut> cases { ReleaseShortcut::controlOption, ReleaseShortcut::commandOption,
        ReleaseShortcut::controlCommand };
    return cases;
}

std::string ReleaseShortcuts::rawValue(ReleaseShortcut shortcut)
{
    // These texts are what `fromRawValue` compares with, so changing one makes text saved in the
    // old spelling come back as no value.
    switch (shortcut) {
    case ReleaseShortcut::controlOption:
        return "controlOption";
    case ReleaseShortcut::commandOption:
        return "commandOption";
    case ReleaseShortcut::controlCommand:
        return "controlCommand";
    }
    return {};
}

std::optional<ReleaseShortcut> ReleaseShortcuts::fromRawValue(const std::string& text)
{
    return findRaw(all(), text, &rawValue);
}

HotKeyModifiers ReleaseShortcuts::modifiers(ReleaseShortcut shortcut)
{
    switch (shortcut) {
    case ReleaseShortcut::controlOption:
        // Control is bit 1, Option 2 and Command 8, so 3 is Control+Option, 10 Command+Option and
        // 9 Control+Command.
        return { 3 };
    case ReleaseShortcut::commandOption:
        return { 10 };
    case ReleaseShortcut::controlCommand:
        return { 9 };
    }
    return {};
}

std::string ReleaseShortcuts::glyphs(ReleaseShortcut shortcut)
{
    std::string text;
    for (auto& name : modifierNames)
        if (modifiers(shortcut).contains(name.member))
            text += name.glyph;
    return text;
}

std::string ReleaseShortcuts::spokenName(ReleaseShortcut shortcut)
{
    std::string text;
    for (auto& name : modifierNames)
        if (modifiers(shortcut).contains(name.member))
            text += (text.empty() ? "" : " ") + std::string(name.word);
    return text;
}

// Holding part of the chord changes neither flag, so the keys may go down and up one at a time: 1,
// 3, 1, 0 arms at 3 and fires at 0. An empty chord never fires, because any modifier spoils it.
bool ReleaseChordDetector::update(HotKeyModifiers now)
{
    held = now;
    if (!now.isEmpty()) {
        // A modifier outside the chord spoils the attempt until all are up. With chord 3, holding
        // 7 leaves bit 4, and going back to 3 doesn't arm it again.
        if ((now.rawValue & ~chord.rawValue) != 0)
            spoiled = true;
        else if (now == chord && !spoiled)
            armed = true;
        return false;
    }
    // Read before the flags are cleared; clearing them lets the next attempt start fresh.
    bool fires = armed && !spoiled;
    armed = false;
    spoiled = false;
    return fires;
}

void ReleaseChordDetector::noteKeyPress()
{
    // A key pressed with no modifier down is ordinary typing. Marking it would spoil the next
    // chord, as the flag is cleared only on a full release.
    if (!held.isEmpty())
        spoiled = true;
}

// Keeps the chord, unlike `setChord`. If the chord was armed, letting go of its keys afterwards no
// longer fires.
void ReleaseChordDetector::reset()
{
    held = {};
    armed = false;
    spoiled = false;
}

const std::vector<KeyboardCaptureMode>& KeyboardCaptureModes::all()
{
    static const std::vector<KeyboardCaptureMode> cases { KeyboardCaptureMode::onClick, KeyboardCaptureMode::whenFocused,
        KeyboardCaptureMode::fullScreenOnly };
    return cases;
}

std::string KeyboardCaptureModes::rawValue(KeyboardCaptureMode mode)
{
    switch (mode) {
    case KeyboardCaptureMode::onClick:
        return "onClick";
    case KeyboardCaptureMode::whenFocused:
        return "whenFocused";
    case KeyboardCaptureMode::fullScreenOnly:
        return "fullScreenOnly";
    }
    return {};
}

std::optional<KeyboardCaptureMode> KeyboardCaptureModes::fromRawValue(const std::string& text)
{
    return findRaw(all(), text, &rawValue);
}

std::string KeyboardCaptureModes::title(KeyboardCaptureMode mode)
{
    switch (mode) {
    case KeyboardCaptureMode::onClick:
        return "When I click the VM";
    case KeyboardCaptureMode::whenFocused:
        return "When the window is focused";
    case KeyboardCaptureMode::fullScreenOnly:
        return "Only in full screen";
    }
    return {};
}

bool KeyboardCaptureModes::capturesOnFocus(KeyboardCaptureMode mode, bool fullScreen)
{
    // `onClick` is false here even in full screen, yet it does take the system keys below: the two
    // questions are answered separately.
    return mode == KeyboardCaptureMode::whenFocused || (mode == KeyboardCaptureMode::fullScreenOnly && fullScreen);
}

bool KeyboardCaptureModes::capturesSystemKeys(KeyboardCaptureMode mode, bool fullScreen)
{
    return mode != KeyboardCaptureMode::fullScreenOnly || fullScreen;
}

std::optional<HotKeyModifiers> PointerOptions::rightClickModifiers(HotKeyModifiers modifiers, GuestOS guest) const
{
    if (!controlClickIsRightClick || !appliesTo(guest) || !modifiers.contains(HotKeyModifiers::control))
        return std::nullopt;
    // Control+Shift, 5, becomes Shift, 4. Control alone gives an empty set, which still means a
    // right-click, unlike no value.
    return HotKeyModifiers { uint8_t(modifiers.rawValue & ~HotKeyModifiers::control) };
}

bool FirstClickFilter::shouldSwallowDown(bool enabled, bool guestFocused, bool windowKey)
{
    // A click passes only when the guest has the focus and its window is key; either one missing
    // makes it a first click.
    bool swallow = enabled && !(guestFocused && windowKey);
    if (swallow)
        swallowingUp = true;
    return swallow;
}

bool FirstClickFilter::takeSwallowedUp()
{
    // Reads and clears in one step, so one swallowed press takes only one mouse-up.
    return std::exchange(swallowingUp, false);
}

}
