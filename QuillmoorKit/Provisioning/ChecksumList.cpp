/*
 * Reads checksum lists of several layouts into a map from file name to digest, and looks files up
 * in it. parse cuts the text into lines and tries the tagged, plain and bare forms on each; the
 * length of a digest decides whether it fits the wanted algorithm. digest then searches the map
 * from the strictest match to the loosest. expectedDigest runs both steps once for each algorithm,
 * on the same text.
 */
#include "QuillmoorKit/Provisioning/ChecksumList.h"

#include "Platform/Text/Text.h"

#include <algorithm>

namespace qm {

namespace {

    bool byteIs(std::string_view text, size_t at, unsigned char value)
    {
        // Past the end the answer is false, so callers can look ahead freely. The cast is needed
        // because char may be signed, and a byte such as 0xC2 would then be negative and never
        // equal the value.
        return at < text.size() && static_cast<unsigned char>(text[at]) == value;
    }

    // The length of the line break that starts at `at`, 0 when none does: LF, VT, FF, CR, CR LF,
    // NEL (U+0085), LINE SEPARATOR (U+2028) and PARAGRAPH SEPARATOR (U+2029).
    size_t lineBreakAt(std::string_view text, size_t at)
    {
        // The position must lie inside the text, since this read has no bounds check.
        switch (text[at]) {
        case '\n':
        case '\v':
        case '\f':
            return 1;
        case '\r':
            // CR LF counts as one break of two bytes.
            return byteIs(text, at + 1, '\n') ? 2 : 1;
        default:
            break;
        }
        if (byteIs(text, at, 0xC2) && byteIs(text, at + 1, 0x85))
            return 2;
        if (byteIs(text, at, 0xE2) && byteIs(text, at + 1, 0x80)
            && (byteIs(text, at + 2, 0xA8) || byteIs(text, at + 2, 0xA9)))
            return 3;
        return 0;
    }

    std::string asciiLowered(std::string_view text)
    {
        std::string out(text);
        std::transform(
            out.begin(), out.end(), out.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
        return out;
    }

    bool isHexDigit(char c)
    {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }

    std::optional<std::string> validDigest(std::string_view text, size_t length)
    {
        // The exact length keeps the algorithms apart: a digest of 128 digits is refused where 64
        // are wanted, and so is one of 65.
        if (text.size() != length || !std::all_of(text.begin(), text.end(), isHexDigit))
            return std::nullopt;
        return asciiLowered(text);
    }

    // The name is a view into the parsed text and is valid only as long as that text; parse copies
    // it into the map.
    struct Entry {
        std::string_view name;
        std::string digest;
    };

    // "ALG (name) = digest": the name lies between the first "(" and the last ")", the digest after
    // the first "=" that follows it; the tag itself is never looked at.
    std::optional<Entry> taggedEntry(std::string_view line, size_t length)
    {
        // Using the last ")" keeps brackets that belong to the name: "SHA256 (disk (1).iso) = ..."
        // gives "disk (1).iso".
        size_t open = line.find('(');
        size_t close = line.rfind(')');
        if (open == std::string_view::npos || close == std::string_view::npos || close < open)
            return std::nullopt;
        size_t equals = line.find('=', close + 1);
        if (equals == std::string_view::npos)
            return std::nullopt;
        std::string_view name = line.substr(open + 1, close - open - 1);
        auto digest = validDigest(Text::trimmedWhere(line.substr(equals + 1), Text::isBlank), length);
        // An empty name is refused because the empty key stands for a bare digest, which can
        // answer for any file.
        if (!digest || name.empty())
            return std::nullopt;
        return Entry { name, std::move(*digest) };
    }

    // "digest  name" or "digest *name" (binary mode), as coreutils writes them.
    std::optional<Entry> plainEntry(std::string_view line, size_t length)
    {
        size_t gap = line.find_first_of(" \t");
        if (gap == std::string_view::npos)
            return std::nullopt;
        auto digest = validDigest(line.substr(0, gap), length);
        // Only the first space or tab ends the digest. Trimming removes the second space of the
        // usual pair, while spaces inside the name stay.
        std::string_view name = Text::trimmedWhere(line.substr(gap + 1), Text::isBlank);
        // The star must go before the "./" test, so that "*./image.iso" ends up as "image.iso".
        if (name.starts_with("*"))
            name.remove_prefix(1);
        if (name.starts_with("./"))
            name.remove_prefix(2);
        if (!digest || name.empty())
            return std::nullopt;
        return Entry { name, std::move(*digest) };
    }

}

ChecksumList ChecksumList::parse(std::string_view text, std::string_view algorithmName)
{
    // Letter case doesn't matter here, and any name other than "sha512" means 64 digits.
    size_t length = asciiLowered(algorithmName) == "sha512" ? 128 : 64;
    ChecksumList list;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = start, breakLength = 0;
        // Stops at a line break or at the end of the text. A break is at least one byte long and
        // the end stops the outer loop, so start moves forward each time.
        while (end < text.size() && (breakLength = lineBreakAt(text, end)) == 0)
            ++end;
        std::string_view line = Text::trimmedWhere(text.substr(start, end - start), Text::isBlank);
        start = end + breakLength;
        // Only the marker lines of a signed list are skipped here. Its "Hash: SHA256" line drops
        // out later because it fits no form.
        if (line.empty() || line.starts_with("#") || line.starts_with("-----"))
            continue;
        // The tagged form goes first but needs a valid digest after the "=". A plain line for
        // "notes (copy) = x.iso" therefore fails it and is read correctly by the next form.
        auto entry = taggedEntry(line, length);
        if (!entry)
            entry = plainEntry(line, length);
        // A bare digest has no space to split at, so both earlier forms turn it down. It is stored
        // under the empty name.
        if (!entry)
            if (auto digest = validDigest(line, length))
                entry = Entry { {}, std::move(*digest) };
        if (entry)
            list.entries[std::string(entry->name)] = std::move(entry->digest);
    }
    return list;
}

std::optional<std::string> ChecksumList::digest(std::string_view fileName, const ChecksumList& list)
{
    // The exact match goes first so that names differing only in case keep their own digests.
    if (auto exact = list.entries.find(std::string(fileName)); exact != list.entries.end())
        return exact->second;
    std::string wanted = Text::lowercased(fileName);
    // If several names match without regard to case, the first in the map's byte order wins.
    for (const auto& [name, digest] : list.entries)
        if (Text::lowercased(name) == wanted)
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
    // This pass ignores digests of 128 digits, so a list holding only those falls through to the
    // second pass. A file listed with both gets its SHA-256 digest.
    if (auto digest = ChecksumList::digest(fileName, parse(text, "sha256")))
        return std::pair { FileDigest::Algorithm::sha256, *digest };
    if (auto digest = ChecksumList::digest(fileName, parse(text, "sha512")))
        return std::pair { FileDigest::Algorithm::sha512, *digest };
    return std::nullopt;
}

}
