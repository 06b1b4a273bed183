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

}
