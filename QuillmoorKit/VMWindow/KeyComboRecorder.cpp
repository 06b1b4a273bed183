#include "QuillmoorKit/VMWindow/KeyComboRecorder.h"

#include <algorithm>

namespace qm {

namespace VMKeyboardSettings {

    bool swapsByDefault(GuestOS)
    {
        return false;
    }

    bool swapShown(const KeyboardOptions& options, GuestOS guest)
    {
        return options.swapsCommandControl(swapsByDefault(guest));
    }

    void setSwap(KeyboardOptions& options, GuestOS guest, bool on)
    {
        options.swapCommandControl = on == swapsByDefault(guest) ? std::nullopt : std::optional<bool>(on);
    }

    void removeCombo(KeyboardOptions& options, const KeyCombo& combo)
    {
        std::erase(options.customCombos, combo);
    }

    std::string swapSubtitle(GuestOS guest)
    {
        // This computer's Super key is where a Mac has ⌘.
        return guest == GuestOS::macOS ? "Super types ⌃ in the VM, and Ctrl types ⌘."
                                       : "Super types Ctrl in the VM, and Ctrl types Super.";
    }

    std::string isoSubtitle()
    {
        // A PC's keys carry other legends than a Mac's § and `: name the keys by where they are.
        return "Swaps the key left of 1 and the key beside left Shift if they type each other's characters.";
    }

    std::string example(GuestOS guest)
    {
        if (guest == GuestOS::macOS)
            return "For example ⌃⌘Q.";
        return guest == GuestOS::windows ? "For example Ctrl+Alt+T. Super is the Windows key."
                                         : "For example Ctrl+Alt+T.";
    }

}

KeyComboRecorder::KeyComboRecorder(GuestOS guest, KeyboardOptions options, SwitcherHotKey switcher)
    : m_guest(guest)
    , m_options(std::move(options))
    , m_switcher(std::move(switcher))
{
}

KeyComboRecorder::~KeyComboRecorder()
{
    // However the sheet goes, the switcher's hot key comes back.
    stop();
}

void KeyComboRecorder::start()
{
    if (m_recording)
        return;
    m_problem.reset();
    m_held = {};
    m_peak = {};
    m_recording = true;
    if (m_switcher.suspend)
        m_switcher.suspend();
}

void KeyComboRecorder::stop()
{
    if (!m_recording)
        return;
    m_recording = false;
    m_held = {};
    m_peak = {};
    if (m_switcher.resume)
        m_switcher.resume();
}

void KeyComboRecorder::toggle()
{
    if (m_recording)
        stop();
    else
        start();
}

bool KeyComboRecorder::keyDown(HotKeyModifiers modifiers, uint16_t keyCode)
{
    if (!m_recording)
        return false;
    KeyCombo candidate { modifiers, keyCode };
    if (candidate.isValid()) {
        finish(candidate);
        return false;
    }
    m_problem = "That key can't be sent.";
    return true;
}

void KeyComboRecorder::modifiersChanged(HotKeyModifiers modifiers)
{
    if (!m_recording)
        return;
    m_held = modifiers;
    m_peak.rawValue |= modifiers.rawValue;
    // Every modifier let go after some were held: a combo of those modifiers alone.
    if (modifiers.isEmpty() && !m_peak.isEmpty())
        finish(KeyCombo { m_peak, std::nullopt });
}

void KeyComboRecorder::finish(KeyCombo combo)
{
    m_combo = combo;
    auto builtIn = KeyCombo::suggestions(m_guest);
    bool duplicate = std::find(builtIn.begin(), builtIn.end(), combo) != builtIn.end()
        || std::find(m_options.customCombos.begin(), m_options.customCombos.end(), combo)
            != m_options.customCombos.end();
    if (duplicate)
        m_problem = "Already in Send Keys.";
    else
        m_problem.reset();
    stop();
}

std::string KeyComboRecorder::fieldText() const
{
    if (m_recording)
        return m_held.isEmpty() ? "Press Keys…" : m_held.glyphs();
    if (!m_combo)
        return "Click to Record";
    return m_combo->displayText(m_guest);
}

std::string KeyComboRecorder::accessibilityValue() const
{
    if (m_recording)
        return "Recording";
    if (!m_combo)
        return "None";
    return m_combo->spokenText(m_guest);
}

std::string KeyComboRecorder::accessibilityHint() const
{
    return m_recording ? "Press the keys to send." : "Records new keys.";
}

KeyboardOptions KeyComboRecorder::added() const
{
    auto options = m_options;
    if (m_combo)
        options.addCombo(*m_combo, m_guest);
    return options;
}

}
