/*
 * Reads the text descriptor of a VMDK disk into a list of extents and the few settings kept from
 * its key=value lines. parse goes through the text line by line, decides whether a line is an
 * extent or a setting, and uses words or a split at the equals sign to take it apart. Unknown
 * lines and keys are passed over, while a bad size, an unknown extent type or a descriptor without
 * extents throws. totalSectors and hasParent answer from the fields that parse filled.
 */
#include "QuillmoorKit/DiskImages/VMDKDescriptor.h"

#include "Platform/Text/Text.h"
#include "QuillmoorKit/DiskImages/DecimalText.h"
#include "QuillmoorKit/DiskImages/VMDKError.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace qm {

using Kind = VMDKDescriptor::Extent::Kind;

namespace {

    // Used for both directions, so a new kind needs just one entry here; the array size must grow
    // with it.
    constexpr std::array<std::pair<Kind, const char*>, 8> kindNames { {
        { Kind::sparse, "SPARSE" },
        { Kind::flat, "FLAT" },
        { Kind::zero, "ZERO" },
        { Kind::vmfs, "VMFS" },
        { Kind::vmfsSparse, "VMFSSPARSE" },
        { Kind::seSparse, "SESPARSE" },
        { Kind::vmfsRDM, "VMFSRDM" },
        { Kind::vmfsRaw, "VMFSRAW" },
    } };

    bool isSpace(char c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    }

    // Splits at white space outside quotes and drops the quotes, so RW 2048 SPARSE "my disk.vmdk"
    // gives four words, the last with its space. An empty pair of quotes gives no word at all.
    std::vector<std::string> words(std::string_view line)
    {
        std::vector<std::string> result;
        std::string current;
        bool quoted = false;
        for (char c : line) {
            if (c == '"') {
                quoted = !quoted;
            } else if (!quoted && isSpace(c)) {
                if (!current.empty())
                    result.push_back(std::move(current));
                // A moved-from string has an unspecified value, so it is cleared before the next
                // word is collected.
                current.clear();
            } else {
                current += c;
            }
        }
        if (!current.empty())
            result.push_back(std::move(current));
        return result;
    }

    std::string lower(std::string_view text)
    {
        std::string result(text);
        std::transform(
            result.begin(), result.end(), result.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        return result;
    }

}

std::string toString(Kind kind)
{
    for (auto& [k, name] : kindNames) {
        if (k == kind)
            return name;
    }
    return "";
}

// Compares exactly, so the caller has to bring the text to upper case first.
std::optional<Kind> vmdkExtentKindFromString(std::string_view text)
{
    for (auto& [k, name] : kindNames) {
        if (text == name)
            return k;
    }
    return std::nullopt;
}

uint64_t VMDKDescriptor::totalSectors() const
{
    uint64_t total = 0;
    for (auto& extent : extents)
        total += extent.sectors;
    return total;
}

// A parent ID of ffffffff, in upper or lower case, means no parent, just like a missing one.
bool VMDKDescriptor::hasParent() const
{
    return parentCID && lower(*parentCID) != "ffffffff";
}

VMDKDescriptor VMDKDescriptor::parse(std::string_view text)
{
    VMDKDescriptor descriptor;
    uint64_t total = 0;
    size_t start = 0;
    // An empty line at the very end gets one harmless round; start then moves past the size and
    // the loop stops. The two characters of a CRLF likewise give an empty line that is skipped.
    while (start <= text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = text.size();
        auto line = Text::trimmed(text.substr(start, end - start), Text::asciiWhitespace);
        start = end + 1;
        if (line.empty() || line.front() == '#')
            continue;
        // The access words are tested too because an extent's file name may contain an equals
        // sign, which would otherwise make the line look like a setting.
        bool extentLine = line.find('=') == std::string_view::npos || line.starts_with("RW ")
            || line.starts_with("RDONLY ") || line.starts_with("NOACCESS ");
        if (extentLine) {
            auto parts = words(line);
            if (parts.size() < 3 || (parts[0] != "RW" && parts[0] != "RDONLY" && parts[0] != "NOACCESS"))
                continue;
            Extent extent;
            extent.access = parts[0];
            auto sectors = unsignedDecimal(parts[1]);
            if (!sectors || *sectors >= sectorLimit)
                throw VMDKError::damaged("extent size");
            extent.sectors = *sectors;
            // The upper-case copy is for the lookup alone; the error reports the type as it was
            // written.
            std::string upper = parts[2];
            std::transform(
                upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
            auto kind = vmdkExtentKindFromString(upper);
            if (!kind)
                throw VMDKError::extentType(parts[2]);
            extent.kind = *kind;
            // File name and offset are optional. An offset that is no decimal number counts as 0,
            // unlike a bad size, which is an error.
            if (parts.size() > 3) {
                extent.fileName = parts[3];
                if (parts.size() > 4)
                    extent.offset = unsignedDecimal(parts[4]).value_or(0);
            }
            // The sum is checked as well, since extents that are each below the limit can exceed
            // it together.
            total += extent.sectors;
            if (total >= sectorLimit)
                throw VMDKError::damaged("extent size");
            descriptor.extents.push_back(std::move(extent));
            continue;
        }
        // Splits at the first equals sign, so a value may contain more of them.
        size_t equals = line.find('=');
        auto key = lower(Text::trimmed(line.substr(0, equals), Text::asciiWhitespace));
        auto value = Text::trimmed(line.substr(equals + 1), Text::asciiWhitespace);
        // The size test keeps a lone quote from being taken for both the opening and the closing
        // one.
        if (value.size() > 1 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // A key that appears again replaces the earlier value. Keys match in any case, but values
        // keep theirs.
        if (key == "createtype")
            descriptor.createType = std::string(value);
        else if (key == "parentcid")
            descriptor.parentCID = std::string(value);
        else if (key == "parentfilenamehint")
            descriptor.parentFileNameHint = std::string(value);
    }
    if (descriptor.extents.empty())
        throw VMDKError::damaged("no extents in the descriptor");
    return descriptor;
}

}
