#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

// Unicode-aware text services, on ICU. Strings are UTF-8 throughout.
namespace qm::Text {

// The order a file browser shows names in: case-insensitive, runs of digits compared as numbers
// ("VM 2" before "VM 10"), accents considered; ties broken so that the order is total.
// Returns <0, 0 or >0; 0 only for identical strings.
int localizedStandardCompare(std::string_view a, std::string_view b);
inline bool localizedStandardLess(std::string_view a, std::string_view b)
{
    return localizedStandardCompare(a, b) < 0;
}

// Case folding (full, locale-independent), and folding that also drops diacritics.
std::string caseFolded(std::string_view text);
std::string caseAndDiacriticFolded(std::string_view text);

bool containsIgnoringCase(std::string_view text, std::string_view part);
bool containsIgnoringCaseAndDiacritics(std::string_view text, std::string_view part);
bool equalIgnoringCase(std::string_view a, std::string_view b);

std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);

// Normalisation forms.
std::string nfc(std::string_view text);
std::string nfd(std::string_view text);

// User-perceived characters (extended grapheme clusters).
size_t graphemeCount(std::string_view text);
std::string truncatedToGraphemes(std::string_view text, size_t count);

// Leading and trailing Unicode white space and newlines removed.
std::string trimmed(std::string_view text);
// Words between runs of Unicode white space and newlines, empty pieces dropped.
std::vector<std::string> splitOnWhitespace(std::string_view text);
bool isWhitespace(char32_t character);

// A moment as the user's locale writes it with the abbreviated date and the short time
// ("Dec 17, 2026, 5:34 AM" in en_US); `locale` overrides the user's for tests.
std::string abbreviatedDateShortTime(std::chrono::system_clock::time_point date, const char* locale = nullptr);

}
