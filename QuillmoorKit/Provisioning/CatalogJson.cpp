/*
 * Reads typed members from catalogue JSON and converts the recommended hardware to and from it.
 * The getters build on each other: a lookup by key comes first, then the type check, then any
 * stricter rule, as absoluteURL adds a scheme to what url accepts. The key goes along to each
 * check so that an error can name the member.
 */
#include "QuillmoorKit/Provisioning/CatalogJson.h"

#include "QuillmoorKit/Provisioning/RecommendedHardware.h"
#include "QuillmoorKit/Provisioning/URLText.h"

namespace qm::CatalogJson {

std::string string(const Json& object, std::string_view key)
{
    return JsonRead::string(JsonRead::required(object, key), key);
}

int64_t integer(const Json& object, std::string_view key)
{
    return JsonRead::integer(JsonRead::required(object, key), key);
}

bool boolean(const Json& object, std::string_view key)
{
    return JsonRead::boolean(JsonRead::required(object, key), key);
}

const Json& array(const Json& object, std::string_view key)
{
    // The array is returned by reference, so the JSON object must outlive its use.
    const Json& value = JsonRead::required(object, key);
    if (!value.is_array())
        throw DecodingError("Expected an array for " + std::string(key) + ".");
    return value;
}

std::vector<std::string> strings(const Json& object, std::string_view key)
{
    std::vector<std::string> out;
    // An element of the wrong type is reported under the array's key, without its position.
    for (const auto& element : array(object, key))
        out.push_back(JsonRead::string(element, key));
    return out;
}

std::string url(const Json& object, std::string_view key)
{
    std::string text = string(object, key);
    if (!URLText::parses(text))
        throw DecodingError("Invalid URL string for " + std::string(key) + ".");
    return text;
}

std::string absoluteURL(const Json& object, std::string_view key)
{
    std::string text = url(object, key);
    if (!URLText::scheme(text))
        throw DecodingError("Expected an absolute URL for " + std::string(key) + ".");
    return text;
}

std::optional<std::vector<std::string>> optionalStrings(const Json& object, std::string_view key)
{
    // Only an absent or null member gives none. Any other value goes through the strict reader, so
    // a wrong type still fails.
    const Json* value = JsonRead::member(object, key);
    if (!value || value->is_null())
        return std::nullopt;
    return strings(object, key);
}

}

namespace qm {

RecommendedHardware RecommendedHardware::fromJson(const Json& json)
{
    // The values are passed by position, and the keys must match those in toJson for a round trip.
    return { CatalogJson::integer(json, "cpuCount"), CatalogJson::integer(json, "memoryMB"),
        CatalogJson::integer(json, "diskGB") };
}

Json RecommendedHardware::toJson() const
{
    return Json { { "cpuCount", cpuCount }, { "memoryMB", memoryMB }, { "diskGB", diskGB } };
}

}
