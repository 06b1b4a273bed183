#pragma once

#include <string>
#include <string_view>

namespace qm::Text {

// One word for a POSIX shell's command line: as it is when it is made only of ASCII letters,
// digits and "/._-@:=+,%", else single-quoted with each "'" written as "'\''" (the empty word
// as '').
std::string shellQuoted(std::string_view word);
// Always single-quoted, the same way.
std::string singleQuoted(std::string_view word);

}
