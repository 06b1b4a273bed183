#pragma once

#include "Platform/Core/Error.h"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qm {

// A JSON value exchanged with the emulator. Every JSON number is a double; whole numbers below
// 10^15 are written without a fraction, as the emulator rejects 10.0 where it wants an integer.
class QMPValue {
public:
    using Array = std::vector<QMPValue>;
    using Object = std::map<std::string, QMPValue>;

    QMPValue()
        : m_value(nullptr)
    {
    }
    QMPValue(std::nullptr_t)
        : m_value(nullptr)
    {
    }
    QMPValue(bool value)
        : m_value(value)
    {
    }
    QMPValue(int value)
        : m_value(double(value))
    {
    }
    QMPValue(int64_t value)
        : m_value(double(value))
    {
    }
    QMPValue(double value)
        : m_value(value)
    {
    }
    QMPValue(const char* value)
        : m_value(std::string(value))
    {
    }
    QMPValue(std::string value)
        : m_value(std::move(value))
    {
    }
    QMPValue(Array value)
        : m_value(std::move(value))
    {
    }
    QMPValue(Object value)
        : m_value(std::move(value))
    {
    }

    static QMPValue object(std::initializer_list<std::pair<const std::string, QMPValue>> members)
    {
        return QMPValue(Object(members));
    }

    bool isNull() const { return std::holds_alternative<std::nullptr_t>(m_value); }
    const bool* boolValue() const { return std::get_if<bool>(&m_value); }
    const double* number() const { return std::get_if<double>(&m_value); }
    const std::string* string() const { return std::get_if<std::string>(&m_value); }
    const Array* array() const { return std::get_if<Array>(&m_value); }
    const Object* objectValue() const { return std::get_if<Object>(&m_value); }

    // The number as a whole number, when it is integral and inside the signed 64-bit range.
    std::optional<int64_t> integer() const;
    // The member of an object; nothing when this is not an object or has no such key.
    const QMPValue* member(std::string_view key) const;

    // Compact JSON. Throws Error for a number that is not finite.
    std::string encoded() const;
    // Decodes one JSON value; throws Error when the text is not JSON or nests too deeply.
    static QMPValue decode(std::string_view text);

    bool operator==(const QMPValue&) const = default;

private:
    std::variant<std::nullptr_t, bool, double, std::string, Array, Object> m_value;
};

}
