#pragma once

#include "Platform/Core/Error.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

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
