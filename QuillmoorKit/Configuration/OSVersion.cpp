/*
 * Turns dotted version text into a list of signed 64-bit numbers and back, and orders and hashes
 * such lists. decode goes through parse and turns its empty result into a DecodingError that
 * quotes the text. The header builds both == and <=> on lessThan, so hash must ignore just what
 * lessThan ignores: trailing zeros.
 */
#include "QuillmoorKit/Configuration/OSVersion.h"

#include <charconv>

namespace qm {

std::optional<OSVersion> OSVersion::parse(std::string_view text)
{
    auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);

    OSVersion version;
    while (!text.empty()) {
        size_t dot = text.find('.');
        std::string_view piece = text.substr(0, dot);
        // The last piece has no dot after it and leaves text empty, which ends the loop. "14..2"
        // yields 14, an empty piece that is skipped, and 2.
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
        if (piece.empty())
            continue;
        std::string_view digits = piece;
        bool negative = false;
        // from_chars takes no leading "+", so the sign is removed here and only "-" is put back. A
        // second sign, as in "+-5", fails the digit check below.
        if (digits.front() == '+' || digits.front() == '-') {
            negative = digits.front() == '-';
            digits.remove_prefix(1);
        }
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        // Parse with the sign attached so that INT64_MIN fits.
        std::string signedText = (negative ? "-" : "") + std::string(digits);
        int64_t value = 0;
        auto [end, error] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
        // Digits alone can still overflow: 9223372036854775808 gives none, while the same digits
        // after "-" fit.
        if (error != std::errc() || end != signedText.data() + signedText.size())
            return std::nullopt;
        version.components.push_back(value);
    }
    // Reached by blank text and by text made only of dots.
    if (version.components.empty())
        return std::nullopt;
    return version;
}

std::string OSVersion::description() const
{
    std::string text;
    for (size_t i = 0; i < components.size(); ++i) {
        if (i)
            text += '.';
        text += std::to_string(components[i]);
    }
    return text;
}

bool OSVersion::lessThan(const OSVersion& a, const OSVersion& b)
{
    size_t count = std::max(a.components.size(), b.components.size());
    for (size_t i = 0; i < count; ++i) {
        // Padding with 0 lets lengths differ: 14 against 14.0.1 is decided at the third component,
        // 0 < 1.
        int64_t x = i < a.components.size() ? a.components[i] : 0;
        int64_t y = i < b.components.size() ? b.components[i] : 0;
        if (x != y)
            return x < y;
    }
    return false;
}

size_t OSVersion::hash() const noexcept
{
    // Trailing zeros are left out but the first component stays, so 14.0.0 hashes with a count of
    // 1, just as 14 does.
    size_t count = components.size();
    while (count > 1 && components[count - 1] == 0)
        --count;
    // No components equals 0, so it must hash as 0 does.
    size_t h = std::hash<size_t>()(std::max<size_t>(count, 1));
    for (size_t i = 0; i < std::max<size_t>(count, 1); ++i)
        h = (h ^ std::hash<int64_t>()(i < count ? components[i] : 0)) * 1099511628211ull;
    return h;
}

OSVersion OSVersion::decode(const Json& json)
{
    std::string text = JsonRead::string(json, "version");
    auto version = parse(text);
    if (!version)
        throw DecodingError("Bad version " + text);
    return *version;
}

}
