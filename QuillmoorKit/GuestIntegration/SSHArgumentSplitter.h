#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::SSHArgumentSplitter {

// The ssh option letters that take a value (case matters).
inline constexpr std::string_view optionLetters = "BbcDEeFIiJLlmOoPpQRSWw";

// Splits the words after a destination into ssh's options and the remote command. Options run until
// "--" (dropped), a word without a leading "-", or a lone "-"; an option ending in a letter that
// takes a value keeps the next word with it.
std::pair<std::vector<std::string>, std::vector<std::string>> split(const std::vector<std::string>& words);

}
