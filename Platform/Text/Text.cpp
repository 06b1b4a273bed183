#include "Platform/Text/Text.h"

#include "Platform/Text/LocalizedSort.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>
#include <unicode/brkiter.h>
#include <unicode/datefmt.h>
#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace qm::Text {

namespace {

    icu::UnicodeString unicode(std::string_view text)
    {
        return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    }

    std::string utf8(const icu::UnicodeString& text)
    {
        std::string out;
        text.toUTF8String(out);
        return out;
    }

    const icu::Normalizer2& normalizer(bool composed)
    {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* instance
            = composed ? icu::Normalizer2::getNFCInstance(status) : icu::Normalizer2::getNFDInstance(status);
        return *instance;
    }

    icu::UnicodeString normalized(const icu::UnicodeString& text, bool composed)
    {
        UErrorCode status = U_ZERO_ERROR;
        auto out = normalizer(composed).normalize(text, status);
        return U_SUCCESS(status) ? out : text;
    }

    icu::UnicodeString withoutMarks(const icu::UnicodeString& text)
    {
        auto decomposed = normalized(text, false);
        icu::UnicodeString out;
        for (int32_t i = 0; i < decomposed.length();) {
            UChar32 c = decomposed.char32At(i);
            if (u_charType(c) != U_NON_SPACING_MARK)
                out.append(c);
            i += U16_LENGTH(c);
        }
        return normalized(out, true);
    }

    // Collators are not thread-safe for configuration but are for comparing once set up; one per
    // thread keeps it simple.
    icu::Collator& collator(icu::Collator::ECollationStrength strength)
    {
        thread_local std::unique_ptr<icu::Collator> primaryOrSecondary, tertiary;
        auto& slot = strength == icu::Collator::TERTIARY ? tertiary : primaryOrSecondary;
        if (!slot) {
            UErrorCode status = U_ZERO_ERROR;
            // The POSIX locale's collation is code-point order, which is no one's reading order.
            icu::Locale locale = icu::Locale::getDefault();
            if (std::string_view(locale.getVariant()) == "POSIX" || std::string_view(locale.getLanguage()).empty())
                locale = icu::Locale::getRoot();
            slot.reset(icu::Collator::createInstance(locale, status));
            slot->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
            slot->setStrength(strength);
        }
        return *slot;
    }

}

int localizedStandardCompare(std::string_view a, std::string_view b)
{
    UErrorCode status = U_ZERO_ERROR;
    auto ua = unicode(a), ub = unicode(b);
    auto result = collator(icu::Collator::SECONDARY).compare(ua, ub, status);
    if (result == UCOL_EQUAL)
        result = collator(icu::Collator::TERTIARY).compare(ua, ub, status);
    if (result != UCOL_EQUAL)
        return result;
    return a < b ? -1 : a > b ? 1 : 0;
}

std::string localizedStandardSortKey(std::string_view text)
{
    auto unicodeText = unicode(text);
    auto& tertiary = collator(icu::Collator::TERTIARY);
    std::string key(64, '\0');
    int32_t length = tertiary.getSortKey(unicodeText, reinterpret_cast<uint8_t*>(key.data()), int32_t(key.size()));
    if (length > int32_t(key.size())) {
        key.resize(size_t(length));
        length = tertiary.getSortKey(unicodeText, reinterpret_cast<uint8_t*>(key.data()), length);
    }
    key.resize(size_t(std::max(length, 0)));
    // The collator's key ends in its only zero byte, so two different keys are told apart before
    // either ends, and the text's own bytes break ties as the comparison does.
    key.append(text);
    return key;
}

std::string caseFolded(std::string_view text)
{
    return utf8(normalized(unicode(text).foldCase(), true));
}

std::string caseAndDiacriticFolded(std::string_view text)
{
    return utf8(withoutMarks(unicode(text).foldCase()));
}

bool containsIgnoringCase(std::string_view text, std::string_view part)
{
    return caseFolded(text).find(caseFolded(part)) != std::string::npos;
}

bool containsIgnoringCaseAndDiacritics(std::string_view text, std::string_view part)
{
    return caseAndDiacriticFolded(text).find(caseAndDiacriticFolded(part)) != std::string::npos;
}

bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    return caseFolded(a) == caseFolded(b);
}

std::string lowercased(std::string_view text)
{
    return utf8(unicode(text).toLower(icu::Locale::getRoot()));
}

std::string uppercased(std::string_view text)
{
    return utf8(unicode(text).toUpper(icu::Locale::getRoot()));
}

std::string nfc(std::string_view text)
{
    return utf8(normalized(unicode(text), true));
}

std::string nfd(std::string_view text)
{
    return utf8(normalized(unicode(text), false));
}

namespace {
    template <typename Visit> void forEachGraphemeEnd(const icu::UnicodeString& text, Visit visit)
    {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> breaks(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status))
            return;
        breaks->setText(text);
        breaks->first();
        for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; end = breaks->next())
            if (!visit(end))
                return;
    }
}

size_t graphemeCount(std::string_view text)
{
    size_t count = 0;
    forEachGraphemeEnd(unicode(text), [&](int32_t) {
        ++count;
        return true;
    });
    return count;
}

std::string truncatedToGraphemes(std::string_view text, size_t count)
{
    auto u = unicode(text);
    int32_t cut = u.length();
    size_t seen = 0;
    if (count == 0)
        return {};
    forEachGraphemeEnd(u, [&](int32_t end) {
        if (++seen == count) {
            cut = end;
            return false;
        }
        return true;
    });
    return utf8(u.tempSubString(0, cut));
}

bool isWhitespace(char32_t character)
{
    return u_isUWhiteSpace(UChar32(character)) || character == 0x85;
}

std::string trimmed(std::string_view text)
{
    auto u = unicode(text);
    int32_t start = 0, end = u.length();
    while (start < end && isWhitespace(char32_t(u.char32At(start))))
        start += U16_LENGTH(u.char32At(start));
    while (end > start) {
        int32_t previous = u.moveIndex32(end, -1);
        if (!isWhitespace(char32_t(u.char32At(previous))))
            break;
        end = previous;
    }
    return utf8(u.tempSubString(start, end - start));
}

std::string_view trimmedWhere(std::string_view text, bool (*trims)(char32_t))
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    auto length = int32_t(std::min(text.size(), size_t(INT32_MAX)));
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !trims(char32_t(c)))
            break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, start, previous, c);
        if (c < 0 || !trims(char32_t(c)))
            break;
        end = previous;
    }
    return text.substr(size_t(start), size_t(end - start));
}

std::string_view trimmed(std::string_view text, std::string_view characters)
{
    auto first = text.find_first_not_of(characters);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

bool isBlank(char32_t character)
{
    return u_isblank(UChar32(character));
}

std::vector<std::string> splitOnWhitespace(std::string_view text)
{
    std::vector<std::string> words;
    auto u = unicode(text);
    icu::UnicodeString word;
    for (int32_t i = 0; i < u.length();) {
        UChar32 c = u.char32At(i);
        if (isWhitespace(char32_t(c))) {
            if (!word.isEmpty())
                words.push_back(utf8(word));
            word.remove();
        } else {
            word.append(c);
        }
        i += U16_LENGTH(c);
    }
    if (!word.isEmpty())
        words.push_back(utf8(word));
    return words;
}

std::string abbreviatedDateShortTime(std::chrono::system_clock::time_point date, const char* locale)
{
    auto where = locale ? icu::Locale(locale) : icu::Locale::getDefault();
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, where));
    if (!format)
        return {};
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    icu::UnicodeString text;
    format->format(static_cast<UDate>(millis), text);
    std::string bytes;
    text.toUTF8String(bytes);
    return bytes;
}

}
