#include "Platform/Core/Json.h"

template class nlohmann::basic_json<>;
template class nlohmann::detail::serializer<nlohmann::json>;
template class nlohmann::detail::iter_impl<const nlohmann::json>;
template class nlohmann::detail::json_sax_dom_parser<nlohmann::json>;
template class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>;

namespace qm::JsonCoding {

namespace {

    // The document parser, counting how deep it is: it stops at the first bracket past the limit,
    // before the tree grows any deeper. (The parser's own callback for this costs time per element
    // of every open array: quadratic.)
    class DepthLimitedParser : public nlohmann::detail::json_sax_dom_parser<Json> {
    public:
        DepthLimitedParser(Json& result, int maxDepth)
            : json_sax_dom_parser(result, true)
            , m_maxDepth(maxDepth)
        {
        }
        bool start_object(std::size_t elements) { return deeper() && json_sax_dom_parser::start_object(elements); }
        bool start_array(std::size_t elements) { return deeper() && json_sax_dom_parser::start_array(elements); }
        bool end_object()
        {
            --m_depth;
            return json_sax_dom_parser::end_object();
        }
        bool end_array()
        {
            --m_depth;
            return json_sax_dom_parser::end_array();
        }
        bool tooDeep() const { return m_tooDeep; }

    private:
        bool deeper()
        {
            m_tooDeep = ++m_depth > m_maxDepth;
            return !m_tooDeep;
        }
        int m_depth = 0, m_maxDepth;
        bool m_tooDeep = false;
    };

}

Json parse(std::string_view text, int maxDepth)
{
    // The parser takes a NUL byte for the end of the input and ignores what follows, yet JSON has
    // no place for a raw NUL: not between tokens, not inside a string.
    if (text.find('\0') != std::string_view::npos)
        throw JsonError("The data isn't valid JSON (a NUL byte).");
    Json result;
    // Refused on the way down: a hostile file must not exhaust the stack.
    DepthLimitedParser parser(result, maxDepth);
    try {
        if (!Json::sax_parse(text.begin(), text.end(), &parser))
            throw JsonError(parser.tooDeep() ? "The document is nested too deeply." : "The data isn't valid JSON.");
    } catch (const Json::exception& e) {
        throw JsonError(std::string("The data isn't valid JSON (") + e.what() + ").");
    }
    return result;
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
