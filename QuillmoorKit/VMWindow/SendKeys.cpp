#include "QuillmoorKit/VMWindow/SendKeys.h"

#include <algorithm>

namespace qm {

std::string SendKeysMenuModel::failureMessage(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return {};
    }
}

bool SendKeysMenuModel::isConsoleCombo(const KeyCombo& combo)
{
    const auto& functions = MacKeyCode::functionKeys();
    return combo.modifiers.rawValue == (HotKeyModifiers::control | HotKeyModifiers::option) && combo.keyCode
        && std::find(functions.begin(), functions.end(), *combo.keyCode) != functions.end();
}

SendKeysMenuModel SendKeysMenuModel::make(GuestOS guest, const std::vector<KeyCombo>& customCombos)
{
    SendKeysMenuModel model;
    for (auto& combo : KeyCombo::suggestions(guest))
        (isConsoleCombo(combo) ? model.consoles : model.builtIn).push_back(combo);
    model.custom = customCombos;
    return model;
}

std::string SendKeysMenuModel::itemTitle(const KeyCombo& combo, GuestOS guest)
{
    auto text = combo.displayText(guest);
    if (guest == GuestOS::macOS && combo == KeyCombo::forceQuit())
        return "Force Quit Applications (" + text + ")";
    if (guest != GuestOS::macOS && !combo.keyCode)
        return text + " Key";
    return text;
}

}
