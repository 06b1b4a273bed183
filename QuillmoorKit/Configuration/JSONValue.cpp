#include "QuillmoorKit/Configuration/JSONValue.h"

#include "QuillmoorKit/Configuration/DecodingError.h"

#include <cmath>

namespace qm {

JSONValue JSONValue::fromJson(const Json& json)
{
    switch (json.type()) {
    case Json::value_t::null:
        return {};
    case Json::value_t::boolean:
        return json.get<bool>();
    case Json::value_t::number_integer:
        return json.get<int64_t>();
    case Json::value_t::number_unsigned: {
        uint64_t n = json.get<uint64_t>();
        if (n <= uint64_t(INT64_MAX))
            return int64_t(n);
        return double(n);
    }
    case Json::value_t::number_float:
        return json.get<double>();
    case Json::value_t::string:
        return json.get<std::string>();
    case Json::value_t::array: {
        Array elements;
        elements.reserve(json.size());
        for (const Json& element : json)
            elements.push_back(fromJson(element));
        return elements;
    }
    case Json::value_t::object: {
        Object members;
        for (auto& [key, value] : json.items())
            members.emplace(key, fromJson(value));
        return members;
    }
    default:
        throw DecodingError("Not a JSON value");
    }
}

Json JSONValue::toJson() const
{
    return std::visit(
        [](const auto& value) -> Json {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return nullptr;
            } else if constexpr (std::is_same_v<T, Array>) {
                Json array = Json::array();
                for (const JSONValue& element : value)
                    array.push_back(element.toJson());
                return array;
            } else if constexpr (std::is_same_v<T, Object>) {
                Json object = Json::object();
                for (const auto& [key, member] : value)
                    object[key] = member.toJson();
                return object;
            } else {
                return value;
            }
        },
        m_value);
}

std::optional<bool> JSONValue::boolValue() const
{
    if (auto* value = asBool())
        return *value;
    return std::nullopt;
}

std::optional<int64_t> JSONValue::intValue() const
{
    if (auto* value = asInt())
        return *value;
    if (auto* value = asDouble()) {
        double d = *value;
        // 2^63 is exactly representable; the range is [-2^63, 2^63).
        if (std::isfinite(d) && d == std::round(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return int64_t(d);
    }
    return std::nullopt;
}

std::optional<std::string> JSONValue::stringValue() const
{
    if (auto* value = asString())
        return *value;
    return std::nullopt;
}

std::optional<JSONValue::Object> JSONValue::objectValue() const
{
    if (auto* value = asObject())
        return *value;
    return std::nullopt;
}

bool operator==(const JSONValue& a, const JSONValue& b)
{
    // The variant's own == would do, but spelled out so the double rule is plain: IEEE equality.
    if (a.m_value.index() != b.m_value.index())
        return false;
    if (auto* x = a.asDouble())
        return *x == *b.asDouble();
    return a.m_value == b.m_value;
}

namespace {

    size_t mix(size_t seed, size_t value)
    {
        return seed ^ (value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2));
    }

}

size_t JSONValue::hash() const noexcept
{
    size_t h = mix(0, m_value.index());
    if (auto* value = asBool())
        return mix(h, *value);
    if (auto* value = asInt())
        return mix(h, std::hash<int64_t>()(*value));
    if (auto* value = asDouble())
        return mix(h, std::hash<double>()(*value == 0.0 ? 0.0 : *value));
    if (auto* value = asString())
        return mix(h, std::hash<std::string>()(*value));
    if (auto* value = asArray()) {
        h = mix(h, value->size());
        for (const JSONValue& element : *value)
            h = mix(h, element.hash());
        return h;
    }
    if (auto* value = asObject()) {
        // Order-free: a commutative sum of the members' hashes.
        size_t sum = 0;
        for (const auto& [key, member] : *value)
            sum += mix(std::hash<std::string>()(key), member.hash());
        return mix(h, sum);
    }
    return h;
}

}
