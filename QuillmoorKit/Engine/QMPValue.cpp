/*
 * Turns QMPValue trees into compact JSON text and back. Encoding walks the tree recursively and
 * appends to one string; decoding lets the JSON library parse the text and then copies its tree
 * into QMPValue, with every number becoming a double. The accessors report a value of the wrong
 * kind as nothing instead of throwing, so callers can probe a reply step by step.
 */
#include "QuillmoorKit/Engine/QMPValue.h"

#include "Platform/Core/Json.h"
#include "Platform/Core/NumberText.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace qm {

std::optional<int64_t> QMPValue::integer() const
{
    const double* n = number();
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (!n || !std::isfinite(*n) || std::trunc(*n) != *n || *n < -9223372036854775808.0 || *n >= 9223372036854775808.0)
        return std::nullopt;
    // The checks above make this conversion exact; -2^63 itself is still accepted.
    return int64_t(*n);
}

// The pointer refers into this value, so it must not outlive the value or a change to it.
const QMPValue* QMPValue::member(std::string_view key) const
{
    const Object* members = objectValue();
    if (!members)
        return nullptr;
    auto it = members->find(std::string(key));
    return it == members->end() ? nullptr : &it->second;
}

// Bytes that are not valid UTF-8 are replaced, where the library's default would throw.
static void encodeString(const std::string& text, std::string& out)
{
    // nlohmann writes the escapes JSON requires and leaves UTF-8 as it is.
    out += Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

static void encodeValue(const QMPValue& value, std::string& out)
{
    if (value.isNull()) {
        out += "null";
    } else if (const bool* b = value.boolValue()) {
        out += *b ? "true" : "false";
    } else if (const double* n = value.number()) {
        // JSON has no notation for NaN or infinity.
        if (!std::isfinite(*n))
            throw Error("A number that isn't finite can't be sent to the engine.");
        // The bound also keeps the conversion to long long in range. A negative zero counts as
        // whole and is written as 0.
        bool whole = std::round(*n) == *n && std::fabs(*n) < 1e15;
        // 17 significant digits are enough for any double to be read back unchanged.
        std::string text = whole ? std::to_string(static_cast<long long>(*n)) : NumberText::general(*n, 17);
        // A number that is not sent as an integer must read as a floating-point one.
        if (!whole && text.find_first_of(".e") == std::string::npos)
            text += ".0";
        out += text;
    } else if (const std::string* s = value.string()) {
        encodeString(*s, out);
    } else if (const QMPValue::Array* items = value.array()) {
        out += '[';
        bool first = true;
        for (const auto& item : *items) {
            if (!first)
                out += ',';
            first = false;
            encodeValue(item, out);
        }
        out += ']';
    } else if (const QMPValue::Object* members = value.objectValue()) {
        out += '{';
        bool first = true;
        // The map iterates in key order, so equal objects always give the same text.
        for (const auto& [key, item] : *members) {
            if (!first)
                out += ',';
            first = false;
            encodeString(key, out);
            out += ':';
            encodeValue(item, out);
        }
        out += '}';
    }
}

std::string QMPValue::encoded() const
{
    std::string out;
    encodeValue(*this, out);
    return out;
}

static QMPValue fromJson(const Json& json)
{
    switch (json.type()) {
    case Json::value_t::null:
        return QMPValue();
    case Json::value_t::boolean:
        return QMPValue(json.get<bool>());
    // Integers beyond 2^53 may be rounded here: 9007199254740993 becomes 9007199254740992.
    case Json::value_t::number_integer:
        return QMPValue(double(json.get<int64_t>()));
    case Json::value_t::number_unsigned:
        return QMPValue(double(json.get<uint64_t>()));
    case Json::value_t::number_float:
        return QMPValue(json.get<double>());
    case Json::value_t::string:
        return QMPValue(json.get<std::string>());
    case Json::value_t::array: {
        QMPValue::Array items;
        items.reserve(json.size());
        for (const auto& item : json)
            items.push_back(fromJson(item));
        return QMPValue(std::move(items));
    }
    case Json::value_t::object: {
        QMPValue::Object members;
        for (const auto& [key, item] : json.items())
            members.emplace(key, fromJson(item));
        return QMPValue(std::move(members));
    }
    // The library's remaining types, such as binary, have no counterpart in QMPValue.
    default:
        throw Error("The engine sent a value that isn't JSON.");
    }
}

// The depth limit also bounds the recursion in fromJson.
QMPValue QMPValue::decode(std::string_view text)
{
    // The emulator's replies are shallow; a deep document is not one of them.
    return fromJson(JsonCoding::parse(text, 64));
}

}
