#pragma once

#include "QuillmoorKit/Configuration/GuestOS.h"
#include "QuillmoorKit/Configuration/HotKeySpec.h"
#include "QuillmoorKit/Configuration/KeyCombo.h"
#include "QuillmoorKit/Configuration/KeyboardOptions.h"

#include <functional>
#include <optional>
#include <string>

namespace qm {

// The rules of a VM's keyboard settings: the Command/Control swap shown and stored, removing a
// custom entry, and the texts of the section.
namespace VMKeyboardSettings {
    // PC keyboards already have a Ctrl key where the guest expects it, so no guest swaps by default.
    bool swapsByDefault(GuestOS guest);
    // What the swap toggle shows: the stored value, else the guest's default.
    bool swapShown(const KeyboardOptions& options, GuestOS guest);
    // Turning it to the default stores nothing (the VM follows the default); away from it, stores it.
    void setSwap(KeyboardOptions& options, GuestOS guest, bool on);
    // Removes every entry equal to the combo.
    void removeCombo(KeyboardOptions& options, const KeyCombo& combo);
    std::string swapSubtitle(GuestOS guest);
    std::string isoSubtitle();
    // The recorder's example line.
    std::string example(GuestOS guest);
}

// Records one new Send Keys entry from the keys the user presses. While it records, the VM
// switcher's global hot key is suspended so the same chord can be recorded.
class KeyComboRecorder {
public:
    struct SwitcherHotKey {
        std::function<void()> suspend;
        std::function<void()> resume;
    };

    KeyComboRecorder(GuestOS guest, KeyboardOptions options, SwitcherHotKey switcher);
    ~KeyComboRecorder();

    void start();
    void stop();
    // Each monitored event is swallowed. A key that can't be sent answers true: beep.
    bool keyDown(HotKeyModifiers modifiers, uint16_t keyCode);
    void modifiersChanged(HotKeyModifiers modifiers);
    // The recorder field was pressed: starts when stopped, stops when recording.
    void toggle();

    bool recording() const { return m_recording; }
    const std::optional<KeyCombo>& combo() const { return m_combo; }
    const std::optional<std::string>& problem() const { return m_problem; }
    HotKeyModifiers held() const { return m_held; }

    std::string fieldText() const;
    // The field's text is secondary while recording or without a combo.
    bool fieldIsSecondary() const { return m_recording || !m_combo; }
    std::string accessibilityValue() const;
    std::string accessibilityHint() const;
    bool canAdd() const { return m_combo && !m_recording && !m_problem; }
    // Adds the combo to the options (which refuse invalid entries and duplicates themselves).
    KeyboardOptions added() const;

private:
    void finish(KeyCombo combo);

    GuestOS m_guest;
    KeyboardOptions m_options;
    SwitcherHotKey m_switcher;
    std::optional<KeyCombo> m_combo;
    bool m_recording = false;
    HotKeyModifiers m_held;
    HotKeyModifiers m_peak;
    std::optional<std::string> m_problem;
};

}
