#pragma once

#include "Platform/Core/Hex.h"

#include <optional>
#include <string>
#include <string_view>

namespace qm {

// An absolute URL, parsed by libcurl's parser so that we read it exactly as the transfer will.
struct URL {
    std::string text;
    std::string scheme; // lower case
    std::string host;
    std::string path; // still percent-encoded; "/" when the URL has none

    static std::optional<URL> parse(std::string_view text);

    // The last path component, still percent-encoded; empty for "/" or an empty path.
    std::string lastPathComponent() const;
    bool isHTTP() const { return scheme == "http" || scheme == "https"; }

    bool operator==(const URL& other) const { return text == other.text; }
    bool operator<(const URL& other) const { return text < other.text; }
};

}
