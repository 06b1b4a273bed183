/*
 * Checks and takes apart URL text without building a URL object. The path helpers work in a chain:
 * the extension comes from the last component, which comes from the path, which is what remains
 * once query, fragment, scheme and host are cut off. They don't check the text first, so they also
 * give results for text that the character check rejects.
 */
#include "QuillmoorKit/Provisioning/URLText.h"

#include <cctype>
#include <cstring>

namespace qm::URLText {

static bool isHex(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool parses(std::string_view text)
{
    if (text.empty())
        return false;
    static constexpr std::string_view allowed = "-._~:/?#[]@!$&'()*+,;=";
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Both digits must lie inside the text: "%2" at the end fails.
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))
                return false;
            // The loop's own ++i steps past the last digit.
            i += 2;
        } else if (!(std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80)
            && allowed.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> scheme(std::string_view text)
{
    size_t colon = text.find(':');
    // A colon after "/", "?" or "#" belongs to a later part: "a/b:c" has no scheme.
    if (colon == std::string_view::npos || colon == 0 || text.find_first_of("/?#") < colon)
        return std::nullopt;
    std::string_view candidate = text.substr(0, colon);
    if (!std::isalpha(static_cast<unsigned char>(candidate.front())))
        return std::nullopt;
    for (char c : candidate)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
    return std::string(candidate);
}

static std::string_view path(std::string_view text)
{
    // Cut first, so that a "/" or ":" in the query can't be taken for part of the path.
    text = text.substr(0, text.find_first_of("?#"));
    if (auto s = scheme(text))
        text.remove_prefix(s->size() + 1);
    if (text.starts_with("//")) {
        size_t slash = text.find('/', 2);
        text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
    }
    return text;
}

static std::string percentDecoded(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
            out.push_back(char(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string lastPathComponent(std::string_view text)
{
    std::string_view p = path(text);
    // Stops at one character, so that a root path stays "/".
    while (p.size() > 1 && p.ends_with("/"))
        p.remove_suffix(1);
    if (p == "/")
        return "/";
    size_t slash = p.rfind('/');
    // Decoding comes after the split: "a%2Fb" is one component and becomes "a/b".
    return percentDecoded(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string pathExtension(std::string_view text)
{
    std::string last = lastPathComponent(text);
    size_t dot = last.rfind('.');
    // A leading dot marks a hidden name, not an extension.
    if (dot == std::string::npos || dot == 0)
        return "";
    return last.substr(dot + 1);
}

}
