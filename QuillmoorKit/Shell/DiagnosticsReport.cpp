#include "QuillmoorKit/Shell/DiagnosticsReport.h"

#include "QuillmoorKit/Bundles/VMBundle.h"

#include <algorithm>
#include <memory>
#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace qm::DiagnosticsReport {

namespace {

    icu::UnicodeString unicode(const std::string& text)
    {
        return icu::UnicodeString::fromUTF8(text);
    }

    std::string utf8(const icu::UnicodeString& text)
    {
        std::string out;
        text.toUTF8String(out);
        return out;
    }

    std::unique_ptr<icu::RegexPattern> compile(const icu::UnicodeString& pattern, uint32_t flags = 0)
    {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parse;
        std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(pattern, flags, parse, status));
        return U_SUCCESS(status) ? std::move(compiled) : nullptr;
    }

    // Every match replaced by a fixed text, or the text unchanged when the pattern doesn't compile.
    icu::UnicodeString replaceAll(const icu::UnicodeString& text, const icu::UnicodeString& pattern,
        const icu::UnicodeString& replacement, uint32_t flags = 0)
    {
        auto compiled = compile(pattern, flags);
        if (!compiled)
            return text;
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(text, status));
        if (U_FAILURE(status))
            return text;
        // Replacement texts are literal: quote them so "$" or "\" mean nothing.
        icu::UnicodeString literal;
        for (int32_t i = 0; i < replacement.length(); ++i) {
            auto c = replacement.charAt(i);
            if (c == u'$' || c == u'\\')
                literal.append(u'\\');
            literal.append(c);
        }
        auto result = matcher->replaceAll(literal, status);
        return U_SUCCESS(status) ? result : text;
    }

    icu::UnicodeString escapedLiteral(const icu::UnicodeString& text)
    {
        return icu::UnicodeString(u"\\Q") + text + icu::UnicodeString(u"\\E");
    }

}

std::string redact(const std::string& input, const std::vector<std::string>& names, const std::string& home)
{
    icu::UnicodeString text = unicode(input);

    // 1. The home folder.
    if (!home.empty() && home != "/")
        text.findAndReplace(unicode(home), icu::UnicodeString(u"~"));

    // 2. VM names, longest first so a name inside another goes whole.
    std::vector<icu::UnicodeString> kept;
    for (auto& name : names) {
        auto trimmed = unicode(name).trim();
        if (trimmed.length() > 0 && trimmed.indexOf(icu::UnicodeString(u"\\E")) < 0)
            kept.push_back(trimmed);
    }
    std::stable_sort(kept.begin(), kept.end(), [](auto& a, auto& b) { return a.length() > b.length(); });
    for (auto& name : kept) {
        // A one-character name replaced everywhere would eat every such letter; as a word of its own
        // it is still a name.
        auto pattern = name.countChar32() > 1 ? escapedLiteral(name)
                                              : icu::UnicodeString(u"(?<![\\p{L}\\p{N}])") + escapedLiteral(name)
                + icu::UnicodeString(u"(?![\\p{L}\\p{N}])");
        text = replaceAll(text, pattern, u"<name>", UREGEX_CASE_INSENSITIVE);
    }

    // 3. Quoted file names, except the package's own files.
    if (auto pattern = compile(u"\u201C([^\u201D/]+\\.[A-Za-z0-9]{1,12})\u201D")) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
        struct Match {
            int32_t start, end;
            std::string file;
        };
        std::vector<Match> matches;
        while (U_SUCCESS(status) && matcher->find(status)) {
            Match m { int32_t(matcher->start(status)), int32_t(matcher->end(status)), utf8(matcher->group(1, status)) };
            if (U_SUCCESS(status))
                matches.push_back(std::move(m));
        }
        icu::UnicodeString replaced = text;
        for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
            bool packageFile = std::any_of(VMBundle::allFiles.begin(), VMBundle::allFiles.end(),
                [&](VMBundle::File f) { return VMBundle::fileName(f) == it->file; });
            if (!packageFile)
                replaced.replace(it->start, it->end - it->start, icu::UnicodeString(u"\u201C<file>\u201D"));
        }
        text = replaced;
    }

    // 4-6. Quoted and bare paths.
    text = replaceAll(text, u"\u201C[^\u201D]*/[^\u201D]*\u201D", u"\u201C<path>\u201D");
    text = replaceAll(text, u"\"[^\"\\n]*/[^\"\\n]*\"", u"\"<path>\"");
    text = replaceAll(text, u"(?<![^\\s'\u2018(\\[<=:])(?:~/|/)[^\\s\"'\u201D\u2019)\\],;]+", u"<path>");
    // 7. What is left with a slash inside a word is a relative path ("VMs/Lab/Disk.img").
    text = replaceAll(
        text, u"[^\\s\"'\u201C\u201D\u2018\u2019()\\[\\]<>,;=:/]+/[^\\s\"'\u201D\u2019)\\],;]*", u"<path>");
    return utf8(text);
}

std::string distributionText(const std::string& id)
{
    if (id.empty() || id.size() > 32)
        return "custom";
    for (size_t i = 0; i < id.size(); ++i) {
        char c = id[i];
        bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (i > 0 && (c == '-' || c == '.' || c == '_'));
        if (!plain)
            return "custom";
    }
    return id;
}

}
