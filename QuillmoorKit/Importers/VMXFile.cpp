/*
 * Reads the "key = value" text of a VMware settings file and picks out the virtual disks it names.
 * Parsing lower-cases the keys and stores decoded values; the typed getters and the disk list all
 * work from that one table. Malformed lines are skipped rather than reported, so parsing has no
 * failure result.
 */
#include "QuillmoorKit/Importers/VMXFile.h"

#include "Platform/Core/Hex.h"
#include "Platform/Text/Text.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <tuple>

namespace qm {

namespace {

    // Changes ASCII letters only, so the bytes of UTF-8 characters stay intact and the result
    // doesn't depend on the locale.
    std::string lowercased(std::string_view text)
    {
        std::string result(text);
        for (auto& c : result)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        return result;
    }

    // Turns "|" and two hexadecimal digits into one byte: "|22" gives 2 * 16 + 2 = 34, a quotation
    // mark. A bar without two such digits after it stays as it is. UTF-8 is repaired only after
    // the loop, because one character can span several escapes, as in "|C3|A9".
    std::string unescaped(std::string_view value)
    {
        if (value.find('|') == std::string_view::npos)
            return std::string(value);
        std::string bytes;
        for (size_t at = 0; at < value.size(); ++at) {
            if (value[at] == '|' && at + 2 < value.size()) {
                int high = hexDigitValue(value[at + 1]), low = hexDigitValue(value[at + 2]);
                if (high >= 0 && low >= 0) {
                    bytes.push_back(char(high * 16 + low));
                    at += 2;
                    continue;
                }
            }
            bytes.push_back(value[at]);
        }
        return UnicodeText::repairedUTF8(bytes);
    }

    std::optional<int64_t> decimal(std::string_view text)
    {
        // std::from_chars rejects a leading plus, so it is removed here. The check for a minus
        // keeps "+-5" from being read as -5.
        if (!text.empty() && text.front() == '+') {
            text.remove_prefix(1);
            if (!text.empty() && text.front() == '-')
                return std::nullopt;
        }
        if (text.empty() || text.front() == '+')
            return std::nullopt;
        int64_t value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole text must be a number that fits in 64 bits: "12abc" gives none instead of 12,
        // and so does an overflow.
        if (error != std::errc() || end != text.data() + text.size())
            return std::nullopt;
        return value;
    }

    // The order matters: a bus's position here is its rank when disks are sorted.
    constexpr std::array<std::string_view, 4> buses { "nvme", "scsi", "sata", "ide" };

}

VMXFile VMXFile::parse(std::string_view text)
{
    VMXFile file;
    size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find_first_of("\r\n", start);
        auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // A line end of CR LF is cut twice, which yields an empty line that is skipped below.
        // After the last line the start moves past the end of the text, which stops the loop.
        start = end == std::string_view::npos ? text.size() + 1 : end + 1;
        line = Text::trimmed(line, Text::spacesAndTabs);
        if (line.empty() || line.front() == '#')
            continue;
        // Only the first equals sign separates, so a value may contain more of them.
        auto equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        auto key = lowercased(Text::trimmed(line.substr(0, equals), Text::spacesAndTabs));
        if (key.empty())
            continue;
        // The outer quotes come off before the escapes are decoded, so a quotation mark written as
        // "|22" at either end of the value survives.
        auto value = Text::trimmed(line.substr(equals + 1), Text::spacesAndTabs);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // When a key is repeated, in whatever case, the last line wins.
        file.values.insert_or_assign(key, unescaped(value));
    }
    return file;
}

std::optional<std::string> VMXFile::value(std::string_view key) const
{
    auto found = values.find(lowercased(key));
    if (found == values.end())
        return std::nullopt;
    return found->second;
}

// None means the key is absent. A value that is present but isn't "true", "yes" or "1" counts as
// false, even when it is empty.
std::optional<bool> VMXFile::boolean(std::string_view key) const
{
    auto text = value(key);
    if (!text)
        return std::nullopt;
    auto lower = lowercased(*text);
    return lower == "true" || lower == "yes" || lower == "1";
}

std::optional<int64_t> VMXFile::integer(std::string_view key) const
{
    auto text = value(key);
    return text ? decimal(*text) : std::nullopt;
}

// Looks for keys such as "scsi0:1.filename", drops the slots that aren't usable disks, and returns
// the rest by bus, controller and unit.
std::vector<VMXFile::Disk> VMXFile::disks() const
{
    struct Found {
        std::tuple<size_t, int64_t, int64_t> order;
        Disk disk;
    };
    std::vector<Found> found;
    constexpr std::string_view suffix = ".filename";
    for (auto& [key, fileName] : values) {
        if (key.size() <= suffix.size() || !key.ends_with(suffix))
            continue;
        auto slot = key.substr(0, key.size() - suffix.size());
        auto bus = std::find_if(buses.begin(), buses.end(), [&](auto name) { return slot.starts_with(name); });
        if (bus == buses.end())
            continue;
        std::vector<int64_t> numbers;
        std::string_view rest = std::string_view(slot).substr(bus->size());
        // Splits what follows the bus name at the colons: "0:1" gives 0 and 1. Empty or
        // non-numeric fields are passed over, so the count check below decides whether the slot
        // has a controller and a unit.
        while (!rest.empty()) {
            auto colon = rest.find(':');
            auto field = rest.substr(0, colon);
            if (!field.empty()) {
                int64_t number = 0;
                auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), number);
                if (error == std::errc() && end == field.data() + field.size())
                    numbers.push_back(number);
            }
            if (colon == std::string_view::npos)
                break;
            rest.remove_prefix(colon + 1);
        }
        if (numbers.size() != 2)
            continue;
        // Only an explicit false value drops the slot; without a "present" key the disk is kept.
        if (auto present = boolean(slot + ".present"); present && !*present)
            continue;
        // Searches within the text, so "cdrom-image" is left out as well. A slot with no device
        // type counts as a disk.
        if (lowercased(value(slot + ".deviceType").value_or("disk")).find("cdrom") != std::string::npos)
            continue;
        if (!lowercased(fileName).ends_with(".vmdk"))
            continue;
        found.push_back({ { size_t(bus - buses.begin()), numbers[0], numbers[1] }, { slot, fileName } });
    }
    // Compares numbers, not text, so scsi0:2 comes before scsi0:10, and an nvme disk comes before
    // both.
    std::stable_sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.order < b.order; });
    std::vector<Disk> result;
    for (auto& item : found)
        result.push_back(item.disk);
    return result;
}

}
