#include "QuillmoorKit/Provisioning/ChecksumList.h"

#include <algorithm>
#include <cctype>

namespace qm {

static bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

static std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

static std::string lowered(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

static std::optional<std::string> validDigest(std::string_view text, size_t length)
{
    if (text.size() != length
        || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); }))
        return std::nullopt;
    return lowered(text);
}

ChecksumList ChecksumList::parse(std::string_view text, std::string_view algorithmName)
{
    size_t length = lowered(algorithmName) == "sha512" ? 128 : 64;
    ChecksumList list;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.starts_with("#") || line.starts_with("-----"))
            continue;

        // BSD form: ALG (name) = digest
        size_t open = line.find('(');
        size_t equals = line.rfind('=');
        if (open != std::string_view::npos && open > 0 && equals != std::string_view::npos && equals > open) {
            std::string_view beforeEquals = trimmed(line.substr(0, equals));
            if (beforeEquals.size() > open && beforeEquals.back() == ')' && !trimmed(line.substr(0, open)).empty()) {
                std::string_view name = beforeEquals.substr(open + 1, beforeEquals.size() - open - 2);
                if (auto digest = validDigest(trimmed(line.substr(equals + 1)), length))
                    list.entries[std::string(name)] = *digest;
                continue;
            }
        }

        // GNU form: digest, white space, name
        size_t gap = line.find_first_of(" \t");
        if (gap != std::string_view::npos) {
            auto digest = validDigest(line.substr(0, gap), length);
            if (!digest)
                continue;
            std::string_view name = trimmed(line.substr(gap));
            if (name.starts_with("*"))
                name.remove_prefix(1);
            if (name.starts_with("./"))
                name.remove_prefix(2);
            list.entries[std::string(name)] = *digest;
            continue;
        }

        if (auto digest = validDigest(line, length))
            list.entries[""] = *digest;
    }
    return list;
}

std::optional<std::string> ChecksumList::digest(std::string_view fileName, const ChecksumList& list)
{
    if (auto exact = list.entries.find(std::string(fileName)); exact != list.entries.end())
        return exact->second;
    std::string wanted = lowered(fileName);
    for (const auto& [name, digest] : list.entries)
        if (lowered(name) == wanted)
            return digest;
    // A lone bare digest answers for any file; a lone entry named for another file does not, or a
    // good download would fail its check and be fetched again forever.
    if (list.entries.size() == 1 && list.entries.begin()->first.empty())
        return list.entries.begin()->second;
    return std::nullopt;
}

std::optional<std::pair<FileDigest::Algorithm, std::string>> ChecksumList::expectedDigest(
    std::string_view fileName, std::string_view text)
{
    if (auto digest = ChecksumList::digest(fileName, parse(text, "sha256")))
        return std::pair { FileDigest::Algorithm::sha256, *digest };
    if (auto digest = ChecksumList::digest(fileName, parse(text, "sha512")))
        return std::pair { FileDigest::Algorithm::sha512, *digest };
    return std::nullopt;
}

}
