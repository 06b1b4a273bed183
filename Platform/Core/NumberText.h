#pragma once

#include <optional>
#include <string>
#include <string_view>

// Numbers in texts, always with a "." as the decimal mark and no grouping, whatever locale the
// process has set (the application sets the user's, and printf-style formatting follows it).
namespace qm::NumberText {

// As "%.<decimals>f" writes it in the C locale: 1.5 with one decimal gives "1.5".
std::string fixed(double value, int decimals);

// As "%.<significantDigits>g" writes it in the C locale.
std::string general(double value, int significantDigits);

// The whole text as a decimal number ("12", "1.5", ".5", "2."): digits with at most one "."; none
// for anything else, signs and exponents included.
std::optional<double> parseDecimal(std::string_view text);

}
