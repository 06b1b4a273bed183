/*
 * Reads typed values out of parsed JSON. A caller finds a value with member or required, then
 * hands it to a typed reader, which checks its kind before converting and throws DecodingError on
 * a mismatch. The optional readers join both steps and give none for an absent or null member.
 */
#include "QuillmoorKit/Configuration/DecodingError.h"

#include <cmath>

namespace qm::JsonRead {

const Json* member(const Json& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    auto found = object.find(key);
    // The pointer leads into `object`, so it is good only while that value lives and isn't
    // changed.
    return found == object.end() ? nullptr : &*found;
}

const Json& required(const Json& object, std::string_view key)
{
    if (!object.is_object())
        throw DecodingError("Expected a dictionary.");
    const Json* value = member(object, key);
    // A member holding null counts as present here; the typed reader it is passed to then rejects
    // it.
    if (!value)
        throw DecodingError("No value associated with key \"" + std::string(key) + "\".");
    return *value;
}

std::string string(const Json& value, std::string_view what)
{
    if (!value.is_string())
        throw DecodingError("Expected a string for " + std::string(what) + ".");
    return value.get<std::string>();
}

bool boolean(const Json& value, std::string_view what)
{
    if (!value.is_boolean())
        throw DecodingError("Expected a Bool for " + std::string(what) + ".");
    return value.get<bool>();
}

int64_t integer(const Json& value, std::string_view what)
{
    // is_number_integer is true for unsigned numbers too, so they are left to the range check
    // below.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<int64_t>();
    if (value.is_number_unsigned()) {
        uint64_t n = value.get<uint64_t>();
        if (n <= uint64_t(INT64_MAX))
            return int64_t(n);
    }
    if (value.is_number_float()) {
        double d = value.get<double>();
        // 2.0 gives 2, while 2.5 and infinity fail. The upper bound is exclusive because 2^63 is
        // one more than int64_t can hold, and converting it would be undefined.
        if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return int64_t(d);
    }
    throw DecodingError("Expected an integer for " + std::string(what) + ".");
}

double number(const Json& value, std::string_view what)
{
    if (!value.is_number())
        throw DecodingError("Expected a number for " + std::string(what) + ".");
    // Integers pass too, but beyond 2^53 a double may round them.
    return value.get<double>();
}

UUID uuid(const Json& value, std::string_view what)
{
    auto id = UUID::parse(string(value, what));
    if (!id)
        throw DecodingError("Attempted to decode UUID from invalid UUID string.");
    return *id;
}

Date date(const Json& value, std::string_view what)
{
    auto parsed = ISO8601::parse(string(value, what));
    if (!parsed)
        throw DecodingError("Expected date string to be ISO8601-formatted.");
    return *parsed;
}

std::optional<std::string> optionalString(const Json& object, std::string_view key)
{
    const Json* value = member(object, key);
    if (!value || value->is_null())
        return std::nullopt;
    return string(*value, key);
}

std::optional<bool> optionalBool(const Json& object, std::string_view key)
{
    const Json* value = member(object, key);
    if (!value || value->is_null())
        return std::nullopt;
    return boolean(*value, key);
}

std::optional<int64_t> optionalInteger(const Json& object, std::string_view key)
{
    const Json* value = member(object, key);
    if (!value || value->is_null())
        return std::nullopt;
    return integer(*value, key);
}

}
