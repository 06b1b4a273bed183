#pragma once

#include "Platform/Core/Error.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// The document type's members, its writer and its tree builders are compiled once, in Json.cpp,
// instead of in every file that uses them: in a sanitized build that is a tenth of a file's code.
extern template class nlohmann::basic_json<>;
extern template class nlohmann::detail::serializer<nlohmann::json>;
extern template class nlohmann::detail::iter_impl<const nlohmann::json>;
extern template class nlohmann::detail::json_sax_dom_parser<nlohmann::json>;
extern template class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>;

namespace qm {

// Objects keep their keys sorted, which is the order every stored document is written in.
using Json = nlohmann::json;

class JsonError : public Error {
public:
    using Error::Error;
};

namespace JsonCoding {

    // Deep enough for any document we write; shallow enough that a hostile file cannot exhaust the stack.
    inline constexpr int defaultMaxDepth = 256;

    // Parses one JSON document. Fails with JsonError on bad syntax or nesting deeper than maxDepth.
    Json parse(std::string_view text, int maxDepth = defaultMaxDepth);

    // The style of every stored document: pretty-printed, keys sorted, slashes not escaped, UTF-8.
    std::string pretty(const Json& value);

    // One line with no newline inside, for wire protocols.
    std::string compact(const Json& value);

    // An object's member as a whole number: integers as they are, other numbers truncated when
    // they fit; none when it is absent, not a number, or out of range.
    std::optional<int64_t> integerMember(const Json& object, std::string_view key);

}

}
