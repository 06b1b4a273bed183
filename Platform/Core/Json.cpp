#include "Platform/Core/Json.h"

namespace qm::JsonCoding {

Json parse(std::string_view text, int maxDepth)
{
    // nlohmann's parser recurses per level; the callback sees the depth before descending.
    auto guard = [maxDepth](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start)
            && depth >= maxDepth)
            throw JsonError("The document is nested too deeply.");
        return true;
    };
    // The parser takes a NUL byte for the end of the input and ignores what follows, yet JSON has
    // no place for a raw NUL: not between tokens, not inside a string.
    if (text.find('\0') != std::string_view::npos)
        throw JsonError("The data isn't valid JSON (a NUL byte).");
    try {
        return Json::parse(text.begin(), text.end(), guard);
    } catch (const Json::exception& e) {
        throw JsonError(std::string("The data isn't valid JSON (") + e.what() + ").");
    }
}

std::string pretty(const Json& value)
{
    return value.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string compact(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<int64_t> integerMember(const Json& object, std::string_view key)
{
    if (!object.is_object())
        return std::nullopt;
    auto found = object.find(key);
    if (found == object.end())
        return std::nullopt;
    if (found->is_number_integer() && !(found->is_number_unsigned() && found->get<uint64_t>() > uint64_t(INT64_MAX)))
        return found->get<int64_t>();
    if (found->is_number_float()) {
        double number = found->get<double>();
        // The bounds are exact doubles; NaN fails both.
        if (number >= -0x1p63 && number < 0x1p63)
            return int64_t(number);
    }
    return std::nullopt;
}

}
