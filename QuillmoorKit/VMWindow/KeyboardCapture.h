#pragma once

#include "QuillmoorKit/Configuration/KeyCombo.h"

#include <optional>
#include <string>
#include <vector>

namespace qm {

// The modifier chord that gives the keyboard back to the host.
enum class ReleaseShortcut { controlOption, commandOption, controlCommand };

namespace ReleaseShortcuts {
    inline constexpr ReleaseShortcut defaultValue = ReleaseShortcut::controlOption;
    inline constexpr const char* preferenceKey = "input.releaseShortcut";
    const std::vector<ReleaseShortcut>& all();
    std::string rawValue(ReleaseShortcut shortcut);
    std::optional<ReleaseShortcut> fromRawValue(const std::string& text);
    HotKeyModifiers modifiers(ReleaseShortcut shortcut);
    std::string glyphs(ReleaseShortcut shortcut);
    std::string spokenName(ReleaseShortcut shortcut);
}

// Recognises the release chord: it fires when every modifier is up again after the chord was
// held exactly, with nothing else pressed in between.
struct ReleaseChordDetector {
    HotKeyModifiers chord;
    HotKeyModifiers held;
    bool armed = false;
    bool spoiled = false;

    explicit ReleaseChordDetector(HotKeyModifiers chord = {})
        : chord(chord)
    {
    }
    void setChord(HotKeyModifiers value) { *this = ReleaseChordDetector(value); }
    // Given the modifiers held after a change; true when the chord has just been completed.
    bool update(HotKeyModifiers now);
    // A key press (not a repeat) or a mouse-button press in the guest display.
    void noteKeyPress();
    void reset();

    bool operator==(const ReleaseChordDetector&) const = default;
};

enum class KeyboardCaptureMode { onClick, whenFocused, fullScreenOnly };

namespace KeyboardCaptureModes {
    inline constexpr KeyboardCaptureMode defaultValue = KeyboardCaptureMode::whenFocused;
    inline constexpr const char* preferenceKey = "input.captureMode";
    const std::vector<KeyboardCaptureMode>& all();
    std::string rawValue(KeyboardCaptureMode mode);
    std::optional<KeyboardCaptureMode> fromRawValue(const std::string& text);
    std::string title(KeyboardCaptureMode mode);
    bool capturesOnFocus(KeyboardCaptureMode mode, bool fullScreen);
    bool capturesSystemKeys(KeyboardCaptureMode mode, bool fullScreen);
}

struct PointerOptions {
    bool ignoresFirstClick = false;
    bool invertsScrolling = false;
    bool controlClickIsRightClick = false;

    static bool appliesTo(GuestOS guest) { return guest != GuestOS::macOS; }
    bool invertsScrollingFor(GuestOS guest) const { return invertsScrolling && appliesTo(guest); }
    // A Control-click's modifiers without Control when it becomes a right-click; none otherwise.
    std::optional<HotKeyModifiers> rightClickModifiers(HotKeyModifiers modifiers, GuestOS guest) const;

    bool operator==(const PointerOptions&) const = default;
};

// A swallowed mouse-down takes its drags and its mouse-up with it.
struct FirstClickFilter {
    bool swallowingUp = false;

    bool shouldSwallowDown(bool enabled, bool guestFocused, bool windowKey);
    bool takeSwallowedUp();
};

}
