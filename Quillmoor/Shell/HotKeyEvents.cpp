#include "Quillmoor/Shell/HotKeyEvents.h"

#include "QuillmoorKit/Configuration/KeyCombo.h"
#include "QuillmoorKit/VMWindow/LinuxKeyMap.h"

#include <QKeyEvent>

namespace quillmoor {

namespace {

    constexpr std::pair<int, uint16_t> namedKeys[] = { { Qt::Key_Return, 36 }, { Qt::Key_Enter, 76 },
        { Qt::Key_Tab, 48 }, { Qt::Key_Space, 49 }, { Qt::Key_Backspace, 51 }, { Qt::Key_Escape, 53 },
        { Qt::Key_Left, 123 }, { Qt::Key_Right, 124 }, { Qt::Key_Down, 125 }, { Qt::Key_Up, 126 } };

    std::optional<uint16_t> byQtKey(int key)
    {
        if (key == Qt::Key_Backtab)
            key = Qt::Key_Tab;
        for (auto [qt, mac] : namedKeys)
            if (qt == key)
                return mac;
        if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
            return qm::MacKeyCode::function(key - Qt::Key_F1 + 1);
        // Letters, digits and the punctuation of the base table go by the character they name.
        if (key > 0x20 && key < 0x7F) {
            std::string name(1, char(key));
            for (auto& [code, keyName] : qm::HotKeySpec::keyNames())
                if (keyName == name)
                    return code;
        }
        return std::nullopt;
    }

}

std::optional<qm::HotKeySpec> hotKeyOf(const QKeyEvent& event)
{
    std::optional<uint16_t> code;
    if (event.nativeScanCode() > 8)
        code = qm::LinuxKeyMap::macKeyCodeForX11(event.nativeScanCode());
    if (!code)
        code = byQtKey(event.key());
    if (!code)
        return std::nullopt;
    uint8_t raw = 0;
    auto modifiers = event.modifiers();
    if (modifiers & Qt::MetaModifier)
        raw |= qm::HotKeyModifiers::control;
    if (modifiers & Qt::AltModifier)
        raw |= qm::HotKeyModifiers::option;
    if (modifiers & Qt::ShiftModifier)
        raw |= qm::HotKeyModifiers::shift;
    if (modifiers & Qt::ControlModifier)
        raw |= qm::HotKeyModifiers::command;
    return qm::HotKeySpec { *code, { raw } };
}

QKeySequence keySequenceOf(const qm::HotKeySpec& spec)
{
    int key = 0;
    for (auto [qt, mac] : namedKeys)
        if (mac == spec.keyCode)
            key = qt;
    for (int n = 1; n <= 12 && !key; ++n)
        if (qm::MacKeyCode::function(n) == spec.keyCode)
            key = Qt::Key_F1 + n - 1;
    auto name = qm::HotKeySpec::keyNames().find(spec.keyCode);
    if (!key && name != qm::HotKeySpec::keyNames().end() && name->second.size() == 1)
        key = static_cast<unsigned char>(name->second[0]);
    if (!key)
        return {};
    Qt::KeyboardModifiers modifiers;
    if (spec.modifiers.contains(qm::HotKeyModifiers::control))
        modifiers |= Qt::MetaModifier;
    if (spec.modifiers.contains(qm::HotKeyModifiers::option))
        modifiers |= Qt::AltModifier;
    if (spec.modifiers.contains(qm::HotKeyModifiers::shift))
        modifiers |= Qt::ShiftModifier;
    if (spec.modifiers.contains(qm::HotKeyModifiers::command))
        modifiers |= Qt::ControlModifier;
    return QKeySequence(QKeyCombination(modifiers, Qt::Key(key)));
}

QString shortcutText(const qm::HotKeySpec& spec)
{
    QKeySequence sequence = keySequenceOf(spec);
    return sequence.isEmpty() ? QString::fromStdString(spec.displayText())
                              : sequence.toString(QKeySequence::NativeText);
}

QKeySequence menuKeySequence(const std::optional<qm::HotKeySpec>& spec)
{
    if (!spec || !spec->hasMenuKeyEquivalent())
        return {};
    return keySequenceOf(*spec);
}

}
