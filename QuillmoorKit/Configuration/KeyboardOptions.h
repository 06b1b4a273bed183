#pragma once

#include "QuillmoorKit/Configuration/JSONValue.h"
#include "QuillmoorKit/Configuration/KeyCombo.h"

#include <optional>
#include <vector>

namespace qm {

// A VM's keyboard options, stored under "keyboard" only when they differ from the defaults.
struct KeyboardOptions {
    std::optional<bool> swapCommandControl; // absent: the guest's default
    bool isoKeyFix = false;
    std::vector<KeyCombo> customCombos;

    bool operator==(const KeyboardOptions&) const = default;

    // None when every option is at its default.
    std::optional<JSONValue> jsonValue() const;
    // Never fails: unreadable members take their defaults, unreadable combos are dropped.
    static KeyboardOptions decode(const JSONValue* value);

    // False, changing nothing, for a key without a PC name or a modifier's own key, an empty
    // combo, a duplicate, or one of the guest's built-in Send Keys entries.
    bool addCombo(const KeyCombo& combo, GuestOS guest);

    bool swapsCommandControl(bool guestDefault) const { return swapCommandControl.value_or(guestDefault); }
    KeyRemapper remapper(bool guestDefault) const { return { swapsCommandControl(guestDefault), isoKeyFix }; }
};

}
