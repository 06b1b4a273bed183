#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::SSHConfigParser {

// One line of an ssh client configuration (or the value of `ssh -o`), already trimmed: the
// keyword in lower case and its arguments. "Key value", "Key=value" and "Key = value" read the
// same; double quotes group words and are dropped, and a quoted empty word is kept. None when the
// line has no keyword.
std::optional<std::pair<std::string, std::vector<std::string>>> splitLine(std::string_view line);

}
