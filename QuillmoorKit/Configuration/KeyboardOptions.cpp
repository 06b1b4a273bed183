/*
 * Converts a VM's keyboard options to and from JSON and guards additions to the custom combos.
 * Writing leaves out defaults, and reading starts from defaults and overlays what it can use, so
 * absent and default mean the same in storage. Reading and adding share one test for usable keys
 * and both refuse empty and duplicate combos; adding also compares with the guest's built-in
 * entries, for which reading has no guest.
 */
#include "QuillmoorKit/Configuration/KeyboardOptions.h"

#include "QuillmoorKit/Configuration/VMConfig.h"

#include <algorithm>
#include <cmath>

namespace qm {

namespace {

    // The range is checked before narrowing, since 65536 would otherwise wrap to 0, the code of
    // the A key.
    bool isUsableKey(int64_t code)
    {
        return code >= 0 && code <= 65535 && KeyNames::pcNames().contains(uint16_t(code))
            && !MacKeyCode::modifierKeys().contains(uint16_t(code));
    }

}

std::optional<JSONValue> KeyboardOptions::jsonValue() const
{
    JSONValue::Object object;
    // An explicit false is written too, because absent means the guest's default, which may be
    // true.
    if (swapCommandControl)
        object["swapCommandControl"] = *swapCommandControl;
    if (isoKeyFix)
        object["isoKeyFix"] = true;
    if (!customCombos.empty()) {
        JSONValue::Array combos;
        for (const KeyCombo& combo : customCombos) {
            JSONValue::Object entry { { "modifiers", int64_t(combo.modifiers.rawValue) } };
            // A modifiers-only combo has no "key" member; writing 0 instead would mean the A key.
            if (combo.keyCode)
                entry["key"] = int64_t(*combo.keyCode);
            combos.push_back(std::move(entry));
        }
        object["combos"] = std::move(combos);
    }
    if (object.empty())
        return std::nullopt;
    return JSONValue(std::move(object));
}

KeyboardOptions KeyboardOptions::decode(const JSONValue* value)
{
    KeyboardOptions options;
    const JSONValue::Object* object = value ? value->asObject() : nullptr;
    // A null pointer and a value that isn't an object both give the defaults.
    if (!object)
        return options;
    auto member = [object](const char* key) -> const JSONValue* {
        auto found = object->find(key);
        return found == object->end() ? nullptr : &found->second;
    };
    if (const JSONValue* swap = member("swapCommandControl"))
        options.swapCommandControl = swap->boolValue();
    if (const JSONValue* fix = member("isoKeyFix"))
        options.isoKeyFix = fix->boolValue().value_or(false);
    const JSONValue* combos = member("combos");
    if (!combos || !combos->asArray())
        return options;
    for (const JSONValue& element : *combos->asArray()) {
        const JSONValue::Object* entry = element.asObject();
        if (!entry)
            continue;
        auto modifiers = entry->contains("modifiers") ? entry->at("modifiers").intValue() : std::nullopt;
        // The range keeps the cast to eight bits lossless; 256 would wrap to 0.
        if (!modifiers || *modifiers < 0 || *modifiers > 255)
            continue;
        KeyCombo combo { { uint8_t(*modifiers) }, std::nullopt };
        if (const JSONValue* key = entry->contains("key") ? &entry->at("key") : nullptr) {
            // An integer must name a usable key, or the whole entry is dropped. A fraction such as
            // 0.5 gives no integer and isn't whole, so it counts as no key and the modifiers are
            // kept alone.
            if (auto code = key->intValue()) {
                if (!isUsableKey(*code))
                    continue;
                combo.keyCode = uint16_t(*code);
            } else if (const double* number = key->asDouble();
                       number && std::isfinite(*number) && *number == std::round(*number)) {
                // A whole number beyond 64 bits is out of range, not absent.
                continue;
            }
        }
        // Checked after the key is settled, because an ignored key can leave the combo empty.
        if (!combo.keyCode && combo.modifiers.isEmpty())
            continue;
        // Compares decoded combos, so the first of two equal entries stays and the stored order is
        // kept.
        if (std::find(options.customCombos.begin(), options.customCombos.end(), combo) != options.customCombos.end())
            continue;
        options.customCombos.push_back(combo);
    }
    return options;
}

bool KeyboardOptions::addCombo(const KeyCombo& combo, GuestOS guest)
{
    if (combo.keyCode && !isUsableKey(*combo.keyCode))
        return false;
    if (!combo.keyCode && combo.modifiers.isEmpty())
        return false;
    if (std::find(customCombos.begin(), customCombos.end(), combo) != customCombos.end())
        return false;
    // The built-in list depends on the guest, so a combo refused for one guest may be accepted for
    // another.
    auto builtIn = KeyCombo::suggestions(guest);
    if (std::find(builtIn.begin(), builtIn.end(), combo) != builtIn.end())
        return false;
    customCombos.push_back(combo);
    return true;
}

}
