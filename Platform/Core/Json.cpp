#include "Platform/Core/Json.h"

namespace qm::JsonCoding {

namespace {

    // The nesting the parser would reach, counted by brackets outside strings in one pass. (The
    // parser's own callback for this costs time per element of every open array: quadratic.) Text
    // that isn't JSON may count wrongly here; the parser refuses it anyway.
    bool nestsDeeperThan(std::string_view text, int maxDepth)
    {
        int depth = 0;
        bool inString = false;
        for (size_t index = 0; index < text.size(); ++index) {
            char c = text[index];
            if (inString) {
                if (c == '\\')
                    ++index;
                else if (c == '"')
                    inString = false;
            } else if (c == '"') {
                inString = true;
            } else if (c == '[' || c == '{') {
                if (depth >= maxDepth)
                    return true;
                ++depth;
            } else if ((c == ']' || c == '}') && depth > 0) {
                --depth;
            }
        }
        return false;
    }

}

Json parse(std::string_view text, int maxDepth)
{
    // The parser takes a NUL byte for the end of the input and ignores what follows, yet JSON has
    // no place for a raw NUL: not between tokens, not inside a string.
    if (text.find('\0') != std::string_view::npos)
        throw JsonError("The data isn't valid JSON (a NUL byte).");
    // Checked before parsing: a hostile file must not exhaust the stack on the way down.
    if (nestsDeeperThan(text, maxDepth))
        throw JsonError("The document is nested too deeply.");
    try {
        return Json::parse(text.begin(), text.end());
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
