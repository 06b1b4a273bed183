#include "QuillmoorKit/VMWindow/KeyComboRecorder.h"

#include <gtest/gtest.h>

using namespace qm;

namespace {

constexpr uint8_t control = HotKeyModifiers::control, option = HotKeyModifiers::option, shift = HotKeyModifiers::shift,
                  command = HotKeyModifiers::command;

// The hooks capture `this`, so a Switcher has to outlive the recorder that holds them. Both tests
// declare it first, which makes it the last to be destroyed.
struct Switcher {
    int suspended = 0, resumed = 0;
    KeyComboRecorder::SwitcherHotKey hooks()
    {
        return { [this] { ++suspended; }, [this] { ++resumed; } };
    }
};

}

// A chord with a key ends on the key press, while a lone modifier ends only when the modifiers
// drop back to 0. A combo that is already offered is still recorded and shown, but it carries a
// problem and can't be added.
TEST(KeyComboRecorder, RecordsChordsAndLoneModifiers)
{
    struct Case {
        const char* name;
        GuestOS guest;
        std::vector<std::pair<uint8_t, std::optional<uint16_t>>> events; // modifiers held, then a key or none
        std::optional<KeyCombo> combo;
        std::optional<std::string> problem;
    } cases[] = {
        { "⌃⌥T", GuestOS::linux, { { control, {} }, { control | option, {} }, { control | option, 17 } },
            KeyCombo { { control | option }, 17 }, std::nullopt },
        { "⌘ alone on a macOS guest", GuestOS::macOS, { { command, {} }, { 0, {} } }, KeyCombo { { command }, {} },
            std::nullopt },
        { "⌘ alone is the Super key", GuestOS::linux, { { command, {} }, { 0, {} } }, KeyCombo { { command }, {} },
            "Already in Send Keys." },
        { "⇧ alone", GuestOS::linux, { { shift, {} }, { 0, {} } }, KeyCombo { { shift }, {} }, std::nullopt },
        { "Ctrl+Alt+Delete is built in", GuestOS::linux, { { control | option, 117 } }, KeyCombo::ctrlAltDelete(),
            "Already in Send Keys." },
        { "Escape is a key", GuestOS::windows, { { 0, 53 } }, KeyCombo { {}, 53 }, std::nullopt },
        { "an existing entry", GuestOS::linux, { { control | shift, 0 } }, KeyCombo { { control | shift }, 0 },
            "Already in Send Keys." },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Switcher switcher;
        KeyboardOptions options;
        // The last case records this same entry, Control+Shift with key 0, to meet the duplicate
        // check for custom entries.
        options.customCombos = { KeyCombo { { control | shift }, 0 } };
        KeyComboRecorder recorder(c.guest, options, switcher.hooks());
        recorder.start();
        EXPECT_EQ(switcher.suspended, 1);
        EXPECT_EQ(recorder.fieldText(), "Press Keys…");
        for (auto& [modifiers, key] : c.events) {
            // Tests whether a key is present, not its value: key code 0 is a real key, used by the
            // last case.
            if (key)
                EXPECT_FALSE(recorder.keyDown({ modifiers }, *key));
            else
                recorder.modifiersChanged({ modifiers });
        }
        EXPECT_FALSE(recorder.recording());
        EXPECT_EQ(switcher.resumed, 1) << "the switcher's hot key comes back";
        EXPECT_EQ(recorder.combo(), c.combo);
        EXPECT_EQ(recorder.problem(), c.problem);
        EXPECT_EQ(recorder.canAdd(), !c.problem);
        // Dereferencing is fine because each case in the table expects a combo, even those with a
        // problem.
        EXPECT_EQ(recorder.fieldText(), c.combo->displayText(c.guest));
        EXPECT_EQ(recorder.accessibilityValue(), c.combo->spokenText(c.guest));
        if (!c.problem) {
            // `added()` is expected to append, so the new combo comes after the seeded entry.
            EXPECT_EQ(recorder.added().customCombos.back(), *c.combo);
        }
    }
}

// The inner scope destroys the recorder while it is still recording, so the counts below include
// what its destructor does.
TEST(KeyComboRecorder, KeysThatCantBeSentKeepRecording)
{
    Switcher switcher;
    {
        KeyComboRecorder recorder(GuestOS::linux, {}, switcher.hooks());
        EXPECT_EQ(recorder.fieldText(), "Click to Record");
        EXPECT_EQ(recorder.accessibilityValue(), "None");
        recorder.toggle();
        recorder.modifiersChanged({ control | option });
        EXPECT_EQ(recorder.fieldText(), "⌃⌥");
        EXPECT_EQ(recorder.accessibilityHint(), "Press the keys to send.");
        // A modifier's own key pressed as a key.
        EXPECT_TRUE(recorder.keyDown({ control | option }, 59));
        // The refused key leaves a message without ending the recording, so the user can go
        // straight on to another key.
        EXPECT_EQ(recorder.problem(), "That key can't be sent.");
        EXPECT_TRUE(recorder.recording());
        EXPECT_FALSE(recorder.canAdd());
        recorder.toggle();
        EXPECT_FALSE(recorder.recording());
        recorder.toggle();
        EXPECT_FALSE(recorder.problem()) << "a new recording starts clean";
    }
    // Closing the sheet while it records gives the hot key back once.
    EXPECT_EQ(switcher.suspended, 2);
    // The second toggle resumes once and the destructor once, which matches the two starts.
    EXPECT_EQ(switcher.resumed, 2);
}

TEST(VMKeyboardSettings, SwapStoresOnlyWhatDiffersFromTheDefault)
{
    KeyboardOptions options;
    // With nothing stored, the toggle shows the guest's default, which is off.
    EXPECT_FALSE(VMKeyboardSettings::swapShown(options, GuestOS::linux));
    VMKeyboardSettings::setSwap(options, GuestOS::linux, true);
    EXPECT_EQ(options.swapCommandControl, true);
    VMKeyboardSettings::setSwap(options, GuestOS::linux, false);
    // Off is the Linux default, so switching back clears the stored value instead of storing
    // false.
    EXPECT_EQ(options.swapCommandControl, std::nullopt);
    EXPECT_EQ(VMKeyboardSettings::swapSubtitle(GuestOS::macOS), "Super types ⌃ in the VM, and Ctrl types ⌘.");
    // A Linux or Windows guest: a swap, not a Mac's ⌘C habit.
    EXPECT_EQ(VMKeyboardSettings::swapSubtitle(GuestOS::linux), "Super types Ctrl in the VM, and Ctrl types Super.");
    EXPECT_EQ(VMKeyboardSettings::isoSubtitle(),
        "Swaps the key left of 1 and the key beside left Shift if they type each other's characters.");
    EXPECT_EQ(VMKeyboardSettings::example(GuestOS::windows), "For example Ctrl+Alt+T. Super is the Windows key.");
    EXPECT_EQ(VMKeyboardSettings::example(GuestOS::other), "For example Ctrl+Alt+T.");

    // The entry to remove stands first and last: removal must not stop at the first match, and
    // must keep the one in between.
    options.customCombos = { KeyCombo { { command }, {} }, KeyCombo { { control }, 0 }, KeyCombo { { command }, {} } };
    VMKeyboardSettings::removeCombo(options, KeyCombo { { command }, {} });
    EXPECT_EQ(options.customCombos, (std::vector<KeyCombo> { KeyCombo { { control }, 0 } }));
}
