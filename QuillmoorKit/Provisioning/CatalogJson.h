#pragma once

#include "QuillmoorKit/Configuration/DecodingError.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Strict reading of the catalogue resources, on top of the configuration model's JSON readers.
namespace qm::CatalogJson {

std::string string(const Json& object, std::string_view key);
int64_t integer(const Json& object, std::string_view key);
bool boolean(const Json& object, std::string_view key);
// A required array; each element handed to `read`.
const Json& array(const Json& object, std::string_view key);
std::vector<std::string> strings(const Json& object, std::string_view key);
// A required string that parses as a URL.
std::string url(const Json& object, std::string_view key);
// A required string that parses as a URL with a scheme.
std::string absoluteURL(const Json& object, std::string_view key);
// Optional array of strings: absent or null gives none.
std::optional<std::vector<std::string>> optionalStrings(const Json& object, std::string_view key);

template <typename E> E enumeration(const Json& object, std::string_view key)
{
    return JsonRead::enumeration<E>(JsonRead::required(object, key), key);
}

template <typename E> std::optional<E> optionalEnumeration(const Json& object, std::string_view key)
{
    const Json* value = JsonRead::member(object, key);
    if (!value || value->is_null())
        return std::nullopt;
    return JsonRead::enumeration<E>(*value, key);
}

}
