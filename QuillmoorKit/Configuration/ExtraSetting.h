#pragma once

#include "QuillmoorKit/Configuration/JSONValue.h"

#include <optional>

namespace qm {

// How one setting kept under an extra key of Config.json is read and written. Reading never
// fails: a missing key, a value `read` rejects (none or a throw) gives `fallback()`. `write` gives
// the value to store, or none to remove the key; it sees the stored value, if any. When `write`
// throws, the stored entry stays as it was.
template <typename T> struct ExtraSetting {
    const char* key;
    T (*fallback)();
    std::optional<T> (*read)(const JSONValue& stored);
    std::optional<JSONValue> (*write)(const T& value, const JSONValue* stored);
};

namespace ExtraSettings {

    // A Boolean that is stored only when it differs from `whenAbsent`; any non-Boolean reads as absent.
    template <bool whenAbsent> constexpr ExtraSetting<bool> flag(const char* key)
    {
        return { key, [] { return whenAbsent; }, [](const JSONValue& stored) { return stored.boolValue(); },
            [](const bool& value, const JSONValue*) {
                return value == whenAbsent ? std::nullopt : std::optional<JSONValue>(value);
            } };
    }

    // A record that passes through JSON both ways: T::fromJson(Json) and T::toJson().
    template <typename T> std::optional<T> readRecord(const JSONValue& stored)
    {
        return T::fromJson(stored.toJson());
    }

    template <typename T> JSONValue writeRecord(const T& value)
    {
        return JSONValue::fromJson(value.toJson());
    }

    // Lists read element by element (drives, network cards). An element `reads` rejects is not
    // shown, yet it stays as it is: written back unchanged, ahead of the written elements, with
    // every edit. A stored value that isn't a list counts as one such element; null counts as none.
    using ElementCheck = bool (*)(const JSONValue& element);
    JSONValue::Array unreadableElements(const JSONValue* stored, ElementCheck reads);
    // The stored value's unreadable elements, then the written ones; none when both are empty.
    // With nothing written, a stored value that isn't a list stays as it is.
    std::optional<JSONValue> listKeepingUnreadable(
        JSONValue::Array written, const JSONValue* stored, ElementCheck reads);
}

}
