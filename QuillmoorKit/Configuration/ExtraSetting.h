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

    // A stored list that its reader could not read as a whole was never shown, so a write of an
    // edited list must not lose it: its elements stay ahead of the written ones (an element whose
    // "id" names a written element is replaced by it). A list that read well is simply replaced.
    // None when the result is empty.
    std::optional<JSONValue> listKeepingUnreadable(JSONValue::Array written, const JSONValue* stored, bool storedReads);

}

}
