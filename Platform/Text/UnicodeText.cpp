/*
 * Converts between UTF-8, UTF-16 and scalars, with a strict side and a repairing side. The strict
 * functions share decodeAt, which advances the index past each good sequence, and they give up on
 * the whole text at the first bad one. The repairing functions always give a string: bytes go
 * through ICU, while UTF-16 units are paired by hand and encoded with utf8.
 */
#include "Platform/Text/UnicodeText.h"

#include <unicode/unistr.h>

namespace qm::UnicodeText {

// Decodes one scalar at `i`; none for an ill-formed sequence (overlong, surrogate, out of range).
static std::optional<char32_t> decodeAt(std::string_view text, size_t& i)
{
    // Plain char may be signed, so without the cast a byte such as 0xC3 could turn negative and
    // miss the range checks below.
    auto byte = [&](size_t k) { return uint8_t(text[k]); };
    uint8_t lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    size_t length;
    char32_t value;
    char32_t minimum;
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, and leads above 0xF4 would pass
    // 0x10FFFF, so neither gets a length.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, value = lead & 0x1F, minimum = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, value = lead & 0x0F, minimum = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, value = lead & 0x07, minimum = 0x10000;
    else
        return std::nullopt;
    if (i + length > text.size())
        return std::nullopt;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return std::nullopt;
        // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 << 6 | 0x29 =
        // 0xE9.
        value = value << 6 | (byte(i + k) & 0x3F);
    }
    // The lead alone can't rule these out: E0 80 80 decodes to 0, below the minimum 0x800, and F4
    // 90 80 80 to 0x110000.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    i += length;
    return value;
}

std::optional<std::u32string> scalars(std::string_view utf8)
{
    std::u32string result;
    result.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        auto scalar = decodeAt(utf8, i);
        if (!scalar)
            return std::nullopt;
        result.push_back(*scalar);
    }
    return result;
}

bool isValidUTF8(std::string_view bytes)
{
    for (size_t i = 0; i < bytes.size();)
        if (!decodeAt(bytes, i))
            return false;
    return true;
}

std::string utf8(std::u32string_view text)
{
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | c >> 6));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | c >> 12));
            out.push_back(char(0x80 | (c >> 6 & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | c >> 18));
            out.push_back(char(0x80 | (c >> 12 & 0x3F)));
            out.push_back(char(0x80 | (c >> 6 & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::optional<std::u16string> utf16(std::string_view text)
{
    auto decoded = scalars(text);
    if (!decoded)
        return std::nullopt;
    std::u16string units;
    for (char32_t c : *decoded) {
        if (c < 0x10000) {
            units.push_back(char16_t(c));
        } else {
            // U+1F600 leaves 0xF600 after the subtraction: the upper ten bits give 0xD83D, the
            // lower ten 0xDE00.
            units.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
    }
    return units;
}

static icu::UnicodeString fromUTF8(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
}

static std::string toUTF8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string repairedUTF8(std::string_view bytes)
{
    // ICU replaces each maximal ill-formed subpart with U+FFFD.
    return toUTF8(fromUTF8(bytes));
}

std::string repairedUTF8FromUTF16(std::u16string_view units)
{
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        // Only a high surrogate directly followed by a low one is a pair. A lone one becomes
        // U+FFFD by itself, and the unit after it is still read on its own turn.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        out += utf8(std::u32string_view(&c, 1));
    }
    return out;
}

}
