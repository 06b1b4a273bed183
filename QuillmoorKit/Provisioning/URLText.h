#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qm::URLText {

// A URI reference in RFC 3986 characters (percent escapes well formed), not empty. Catalogue
// addresses that fail this do not load.
bool parses(std::string_view text);

// The scheme as written ("https"), none for a relative reference.
std::optional<std::string> scheme(std::string_view text);

// The last segment of the path, percent-decoded, a trailing "/" ignored; "" when there is none.
std::string lastPathComponent(std::string_view text);

// What follows the last "." of the last path component; "" when there is none.
std::string pathExtension(std::string_view text);

}
