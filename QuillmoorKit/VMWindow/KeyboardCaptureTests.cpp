/*
 * Checks the release chord detector and the capture and pointer rules using raw modifier bits: 1
 * is Control, 2 Option, 4 Shift and 8 Command. A small helper plays a list of steps into a
 * detector and counts how often it fires. The table of sequences runs on it with the
 * Control+Option chord, and the second test compares the remaining rules directly with expected
 * values.
 */
#include "QuillmoorKit/VMWindow/KeyboardCapture.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    // One step of a chord sequence: modifiers now held, or a key press when `key` is set.
    struct Step {
        // Ignored in a key step: the detector goes by the modifiers of its last update, so the 3
        // in `{ 3, true }` is there for the reader.
        uint8_t held = 0;
        bool key = false;
    };

    // The detector is passed by reference and keeps its state afterwards, which lets the
    // `setChord` check start from one that is already armed.
    int fires(ReleaseChordDetector& detector, std::initializer_list<Step> steps)
    {
        int count = 0;
        for (auto step : steps) {
            if (step.key)
                detector.noteKeyPress();
            else
                count += detector.update({ step.held });
        }
        return count;
    }

    TEST(ReleaseChordDetector, FiresOnTheFullReleaseOfACleanChord)
    {
        struct Case {
            const char* name;
            std::initializer_list<Step> steps;
            int fires;
        };
        // In "shift before the chord", 4 spoils at once and passing through exactly 3 later
        // doesn't repair it. In the case where Shift is let go first, the 0 in the middle clears
        // the flag, so only the second chord counts.
        const Case cases[] = {
            { "chord then release one by one", { { 1 }, { 3 }, { 1 }, { 0 } }, 1 },
            { "shift joins", { { 1 }, { 3 }, { 7 }, { 0 } }, 0 },
            { "a key in between", { { 1 }, { 3 }, { 3, true }, { 0 } }, 0 },
            { "control alone", { { 1 }, { 0 } }, 0 },
            { "shift let go first still spoils, the next clean chord fires",
                { { 1 }, { 3 }, { 7 }, { 3 }, { 0 }, { 1 }, { 3 }, { 0 } }, 1 },
            { "a bare key press leaves the chord alone", { { 0, true }, { 2 }, { 3 }, { 0 } }, 1 },
            { "shift before the chord", { { 4 }, { 5 }, { 7 }, { 3 }, { 0 } }, 0 },
        };
        for (auto& c : cases) {
            ReleaseChordDetector detector(ReleaseShortcuts::modifiers(ReleaseShortcut::controlOption));
            EXPECT_EQ(fires(detector, c.steps), c.fires) << c.name;
        }
        // Leaves 3 held and armed, then changes the chord: the result must equal a new detector,
        // with no held keys or flags carried over.
        ReleaseChordDetector detector({ 3 });
        fires(detector, { { 3 } });
        detector.setChord({ 10 });
        EXPECT_EQ(detector, ReleaseChordDetector({ 10 }));
    }

    TEST(KeyboardCapture, ShortcutsModesAndPointerRules)
    {
        // The lookup is case-sensitive, so a capital C is enough to find nothing.
        EXPECT_EQ(ReleaseShortcuts::fromRawValue("ControlOption"), std::nullopt);
        EXPECT_EQ(ReleaseShortcuts::fromRawValue("commandOption"), ReleaseShortcut::commandOption);
        EXPECT_EQ(ReleaseShortcuts::glyphs(ReleaseShortcut::commandOption), "\u2325\u2318");
        EXPECT_EQ(ReleaseShortcuts::spokenName(ReleaseShortcut::controlCommand), "Control Command");
        EXPECT_EQ(ReleaseShortcuts::modifiers(ReleaseShortcut::controlCommand), (HotKeyModifiers { 9 }));

        using M = KeyboardCaptureMode;
        EXPECT_EQ(KeyboardCaptureModes::fromRawValue("onClick"), M::onClick);
        EXPECT_EQ(KeyboardCaptureModes::fromRawValue("always"), std::nullopt);
        EXPECT_EQ(KeyboardCaptureModes::title(M::fullScreenOnly), "Only in full screen");
        // The four flags are focus in a window, focus in full screen, system keys in a window and
        // system keys in full screen.
        for (auto [mode, focusOut, focusIn, keysOut, keysIn] : { std::tuple { M::onClick, false, false, true, true },
                 { M::whenFocused, true, true, true, true }, { M::fullScreenOnly, false, true, false, true } }) {
            EXPECT_EQ(KeyboardCaptureModes::capturesOnFocus(mode, false), focusOut);
            EXPECT_EQ(KeyboardCaptureModes::capturesOnFocus(mode, true), focusIn);
            EXPECT_EQ(KeyboardCaptureModes::capturesSystemKeys(mode, false), keysOut);
            EXPECT_EQ(KeyboardCaptureModes::capturesSystemKeys(mode, true), keysIn);
        }

        // In field order: first clicks are not ignored, scrolling is inverted, and Control-click
        // is a right-click.
        PointerOptions options { false, true, true };
        EXPECT_EQ(options.rightClickModifiers({ 5 }, GuestOS::linux), (HotKeyModifiers { 4 }));
        EXPECT_EQ(options.rightClickModifiers({ 5 }, GuestOS::macOS), std::nullopt);
        // Shift without Control is an ordinary click, so there is nothing to rewrite.
        EXPECT_EQ(options.rightClickModifiers({ 4 }, GuestOS::linux), std::nullopt);
        EXPECT_TRUE(options.invertsScrollingFor(GuestOS::windows));
        EXPECT_FALSE(options.invertsScrollingFor(GuestOS::macOS));

        FirstClickFilter filter;
        EXPECT_FALSE(filter.shouldSwallowDown(true, true, true));
        EXPECT_FALSE(filter.shouldSwallowDown(false, false, false));
        // The guest has the focus but its window isn't key, so the press is swallowed. The two
        // presses before it passed and set nothing, so the mouse-up taken next belongs to this
        // one.
        EXPECT_TRUE(filter.shouldSwallowDown(true, true, false));
        EXPECT_TRUE(filter.takeSwallowedUp());
        EXPECT_FALSE(filter.takeSwallowedUp());
    }

}
}
