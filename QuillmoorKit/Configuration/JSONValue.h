#pragma once

#include "Platform/Core/Json.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qm {

// Any JSON value as a tree, so that parts of a stored document no record models can be kept,
// compared and written back unchanged.
class JSONValue {
public:
    using Array = std::vector<JSONValue>;
    using Object = std::map<std::string, JSONValue>;

    JSONValue() = default; // null
    JSONValue(std::nullptr_t) { }
    JSONValue(bool value)
        : m_value(value)
    {
    }
    JSONValue(int value)
        : m_value(int64_t(value))
    {
    }
    JSONValue(int64_t value)
        : m_value(value)
    {
    }
    JSONValue(double value)
        : m_value(value)
    {
    }
    JSONValue(std::string value)
        : m_value(std::move(value))
    {
    }
    JSONValue(const char* value)
        : m_value(std::string(value))
    {
    }
    JSONValue(Array value)
        : m_value(std::move(value))
    {
    }
    JSONValue(Object value)
        : m_value(std::move(value))
    {
    }

    // Reads in this order: null, bool, 64-bit integer, double, string, array, object. Numbers
    // beyond the signed 64-bit range become doubles. Fails with DecodingError "Not a JSON value".
    static JSONValue fromJson(const Json& json);
    Json toJson() const;

    bool isNull() const { return std::holds_alternative<std::monostate>(m_value); }
    const bool* asBool() const { return std::get_if<bool>(&m_value); }
    const int64_t* asInt() const { return std::get_if<int64_t>(&m_value); }
    const double* asDouble() const { return std::get_if<double>(&m_value); }
    const std::string* asString() const { return std::get_if<std::string>(&m_value); }
    const Array* asArray() const { return std::get_if<Array>(&m_value); }
    const Object* asObject() const { return std::get_if<Object>(&m_value); }

    std::optional<bool> boolValue() const;
    // An int, or a double with no fraction that fits 64 bits.
    std::optional<int64_t> intValue() const;
    std::optional<std::string> stringValue() const;
    std::optional<Object> objectValue() const;

    // Different cases are never equal (int 1 != double 1.0); doubles compare numerically
    // (0.0 == -0.0, NaN equals nothing); objects ignore member order.
    friend bool operator==(const JSONValue& a, const JSONValue& b);

    size_t hash() const noexcept;

private:
    std::variant<std::monostate, bool, int64_t, double, std::string, Array, Object> m_value;
};

// A coding key made from any text; never from an integer.
struct AnyCodingKey {
    std::string stringValue;

    static AnyCodingKey fromString(std::string text) { return { std::move(text) }; }
    static std::optional<AnyCodingKey> fromInt(int) { return std::nullopt; }
    std::optional<int> intValue() const { return std::nullopt; }

    bool operator==(const AnyCodingKey&) const = default;
};

}

template <> struct std::hash<qm::JSONValue> {
    size_t operator()(const qm::JSONValue& value) const noexcept { return value.hash(); }
};

template <> struct std::hash<qm::AnyCodingKey> {
    size_t operator()(const qm::AnyCodingKey& key) const noexcept { return std::hash<std::string>()(key.stringValue); }
};
