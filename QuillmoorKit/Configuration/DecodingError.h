#pragma once

#include "Platform/Core/Date.h"
#include "Platform/Core/Error.h"
#include "Platform/Core/Json.h"
#include "Platform/Core/UUID.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// A stored document's value that doesn't have the form its reader expects.
class DecodingError : public Error {
public:
    using Error::Error;
};

// Stored enumerations: `toString(value)` gives the stored text, `fromString<E>(text)` the case or none.
template <typename E> std::optional<E> fromString(std::string_view text);

namespace JsonRead {

    // The member `key` of an object, or null when the object lacks it (or isn't an object).
    const Json* member(const Json& object, std::string_view key);

    // Required members: a missing key or a value of another kind fails with DecodingError.
    const Json& required(const Json& object, std::string_view key);
    std::string string(const Json& value, std::string_view what);
    bool boolean(const Json& value, std::string_view what);
    // Integers only; a number with a fraction or beyond 64 bits fails. A whole double such as 2.0 is accepted.
    int64_t integer(const Json& value, std::string_view what);
    double number(const Json& value, std::string_view what);
    // A UUID text in either case.
    UUID uuid(const Json& value, std::string_view what);
    // An ISO 8601 date text in whole seconds.
    Date date(const Json& value, std::string_view what);

    // Optional members: absent or null gives none; any other value must have the right kind.
    std::optional<std::string> optionalString(const Json& object, std::string_view key);
    std::optional<bool> optionalBool(const Json& object, std::string_view key);
    std::optional<int64_t> optionalInteger(const Json& object, std::string_view key);

    template <typename E> E enumeration(const Json& value, std::string_view what)
    {
        auto parsed = fromString<E>(string(value, what));
        if (!parsed)
            throw DecodingError(
                "Cannot initialize " + std::string(what) + " from invalid String value " + value.get<std::string>());
        return *parsed;
    }

}

}
