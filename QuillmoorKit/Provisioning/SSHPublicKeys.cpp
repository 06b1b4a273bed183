/*
 * Collects SSH public key lines from a folder in a repeatable order. The loader picks files by
 * name, sorts the names, reads each plain file and hands its text to the parser. The parser cuts
 * the text into lines and keeps those that look like keys. Duplicates are dropped across all
 * files, so a key keeps the place where it was first met.
 */
#include "QuillmoorKit/Provisioning/SSHPublicKeys.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>
#include <set>

namespace qm::SSHPublicKeys {

// Far above any public key; a larger file in ~/.ssh is not a key file.
static constexpr size_t maximumKeyFileBytes = 1 << 20;

std::vector<std::string> load(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    // The error_code overloads don't throw: a folder that can't be opened ends the loop at once,
    // and a failed step ends it with the names found so far.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (name.starts_with("id_") && name.ends_with(".pub"))
            names.push_back(name);
    }
    // Directory order is unspecified; sorting fixes both the result order and which copy of a
    // duplicate comes first.
    std::sort(names.begin(), names.end());

    std::vector<std::string> keys;
    std::set<std::string> seen;
    for (const auto& name : names) {
        // Only plain files: a pipe or device named like a key would block or never end.
        std::error_code error;
        if (!std::filesystem::is_regular_file(folder / name, error))
            continue;
        std::string text;
        try {
            text = FileIO::read(folder / name, maximumKeyFileBytes);
        } catch (const Error&) {
            continue;
        }
        if (!UnicodeText::isValidUTF8(text))
            continue;
        // The set copies the line before it is moved into the result, so the order of these two
        // steps matters.
        for (auto& line : parse(text))
            if (seen.insert(line).second)
                keys.push_back(std::move(line));
    }
    return keys;
}

std::vector<std::string> parse(std::string_view text)
{
    static constexpr std::string_view prefixes[] = { "ssh-", "ecdsa-", "sk-ssh-", "sk-ecdsa-" };
    // Line ends are sought in decoded characters, since the byte 0x85 also occurs inside others:
    // "Å" is C3 85.
    auto scalars = UnicodeText::scalars(text).value_or(U"");
    std::vector<std::string> lines;
    std::u32string current;
    auto finish = [&] {
        size_t begin = current.find_first_not_of(U" \t");
        size_t end = current.find_last_not_of(U" \t");
        std::string line
            = begin == std::u32string::npos ? "" : UnicodeText::utf8(current.substr(begin, end - begin + 1));
        current.clear();
        if (line.empty())
            return;
        bool known = std::any_of(std::begin(prefixes), std::end(prefixes), [&](auto p) { return line.starts_with(p); });
        size_t pieces = 0;
        // Counts the runs between spaces; "ssh-rsa  AAAA" gives 2, as the empty run between the
        // two spaces isn't counted.
        for (size_t i = 0; i < line.size();) {
            size_t next = line.find(' ', i);
            if (next == std::string::npos)
                next = line.size();
            if (next > i)
                ++pieces;
            i = next + 1;
        }
        if (known && pieces >= 2)
            lines.push_back(std::move(line));
    };
    for (char32_t c : scalars) {
        if (c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == 0x85 || c == 0x2028 || c == 0x2029)
            finish();
        else
            current.push_back(c);
    }
    // The last line may have no line end after it.
    finish();
    return lines;
}

}
