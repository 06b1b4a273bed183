#include "QuillmoorKit/Provisioning/ISO9660Writer.h"

#include "Platform/Text/Text.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <set>

namespace qm::ISO9660Writer {

WriterError::WriterError(Kind kind, std::string name)
    : Error(kind == Kind::invalidName ? "\u201C" + name + "\u201D can't be stored on the seed disk."
                                      : "\u201C" + name + "\u201D appears twice.")
    , m_kind(kind)
    , m_name(std::move(name))
{
}

namespace {

    struct DateParts {
        int year, month, day, hour, minute, second;
    };

    DateParts datePartsOf(Date date)
    {
        std::time_t seconds = std::chrono::system_clock::to_time_t(wholeSeconds(date));
        std::tm parts {};
        ::gmtime_r(&seconds, &parts);
        return { parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec };
    }

    void put8(std::string& image, size_t offset, uint8_t value)
    {
        image[offset] = char(value);
    }

    void putLE32(std::string& image, size_t offset, uint32_t value)
    {
        for (int k = 0; k < 4; ++k)
            image[offset + size_t(k)] = char(value >> (8 * k));
    }

    void putBE32(std::string& image, size_t offset, uint32_t value)
    {
        for (int k = 0; k < 4; ++k)
            image[offset + size_t(k)] = char(value >> (8 * (3 - k)));
    }

    void putLE16(std::string& image, size_t offset, uint16_t value)
    {
        image[offset] = char(value);
        image[offset + 1] = char(value >> 8);
    }

    void putBE16(std::string& image, size_t offset, uint16_t value)
    {
        image[offset] = char(value >> 8);
        image[offset + 1] = char(value);
    }

    void putBoth32(std::string& image, size_t offset, uint32_t value)
    {
        putLE32(image, offset, value);
        putBE32(image, offset + 4, value);
    }

    void putBoth16(std::string& image, size_t offset, uint16_t value)
    {
        putLE16(image, offset, value);
        putBE16(image, offset + 2, value);
    }

    void putBytes(std::string& image, size_t offset, std::string_view bytes)
    {
        std::memcpy(image.data() + offset, bytes.data(), bytes.size());
    }

    std::string recordDate(const DateParts& d)
    {
        std::string out(7, '\0');
        out[0] = char(std::clamp(d.year - 1900, 0, 255));
        out[1] = char(d.month);
        out[2] = char(d.day);
        out[3] = char(d.hour);
        out[4] = char(d.minute);
        out[5] = char(d.second);
        return out;
    }

    std::string descriptorDate(const DateParts& d)
    {
        // Four digits hold every year a disc is made in; the clamp keeps the field 16 digits wide.
        char digits[96];
        std::snprintf(digits, sizeof digits, "%04d%02d%02d%02d%02d%02d00", std::clamp(d.year, 0, 9999), d.month, d.day,
            d.hour, d.minute, d.second);
        std::string out(digits, 16);
        out.push_back('\0');
        return out;
    }

    std::string unsetDate()
    {
        return std::string(16, '0') + std::string(1, '\0');
    }

    std::string textField(std::string_view text, size_t length)
    {
        // The first `length` characters as UTF-8; every caller passes ASCII, longer UTF-8 is cut.
        std::string out;
        auto scalars = UnicodeText::scalars(text).value_or(std::u32string());
        for (size_t k = 0; k < scalars.size() && k < length; ++k)
            out += UnicodeText::utf8(std::u32string_view(&scalars[k], 1));
        out.resize(std::min(out.size(), length));
        out.append(length - out.size(), ' ');
        return out;
    }

    std::string utf16BE(std::u16string_view units)
    {
        std::string out;
        for (char16_t unit : units) {
            out.push_back(char(unit >> 8));
            out.push_back(char(unit & 0xFF));
        }
        return out;
    }

    std::string jolietField(std::string_view text, size_t length)
    {
        std::u16string units = UnicodeText::utf16(text).value_or(std::u16string());
        units.resize(std::min(units.size(), length / 2));
        units.append(length / 2 - units.size(), u' ');
        std::string out = utf16BE(units);
        if (length % 2)
            out.push_back('\0');
        return out;
    }

    size_t recordLength(size_t identifierLength)
    {
        return 33 + identifierLength + (identifierLength % 2 == 0 ? 1 : 0);
    }

    std::string directoryRecord(
        std::string_view identifier, uint32_t extent, uint32_t length, bool isDirectory, const std::string& date)
    {
        std::string record(recordLength(identifier.size()), '\0');
        put8(record, 0, uint8_t(record.size()));
        putBoth32(record, 2, extent);
        putBoth32(record, 10, length);
        putBytes(record, 18, date);
        put8(record, 25, isDirectory ? 2 : 0);
        putBoth16(record, 28, 1);
        put8(record, 32, uint8_t(identifier.size()));
        putBytes(record, 33, identifier);
        return record;
    }

    std::string pathTableRecord(uint32_t rootSector, bool bigEndian)
    {
        std::string record(10, '\0');
        record[0] = 1;
        if (bigEndian) {
            putBE32(record, 2, rootSector);
            putBE16(record, 6, 1);
        } else {
            putLE32(record, 2, rootSector);
            putLE16(record, 6, 1);
        }
        return record;
    }

    struct Entry {
        std::string identifier; // bytes as stored in the record
        uint32_t extent;
        uint32_t length;
    };

    // "." and ".." then the entries, no record crossing a sector boundary.
    std::string directoryBytes(
        const std::vector<Entry>& entries, uint32_t ownExtent, uint32_t sectors, const std::string& date)
    {
        std::string bytes;
        uint32_t ownLength = sectors * uint32_t(sectorSize);
        bytes += directoryRecord(std::string(1, '\0'), ownExtent, ownLength, true, date);
        bytes += directoryRecord(std::string(1, '\1'), ownExtent, ownLength, true, date);
        for (const auto& entry : entries) {
            std::string record = directoryRecord(entry.identifier, entry.extent, entry.length, false, date);
            if (bytes.size() % sectorSize + record.size() > sectorSize)
                bytes.append(sectorSize - bytes.size() % sectorSize, '\0');
            bytes += record;
        }
        return bytes;
    }

    size_t sectorsFor(size_t bytes)
    {
        return std::max<size_t>(1, (bytes + sectorSize - 1) / sectorSize);
    }

}

bool hasControlCharacter(std::u32string_view scalars)
{
    return std::any_of(scalars.begin(), scalars.end(), [](char32_t c) { return c < 0x20 || c == 0x7F; });
}

std::string isoName(std::string_view name, const std::vector<std::string>& taken)
{
    std::string upper = Text::uppercased(name);
    size_t dot = upper.find('.');
    auto keep = [](std::string_view part, size_t limit) {
        std::string out;
        for (char c : part) {
            if (out.size() == limit)
                break;
            if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
                out.push_back(c);
        }
        return out;
    };
    // Bytes outside ASCII are never A-Z/0-9, so filtering bytes equals filtering scalars here.
    std::string base = keep(std::string_view(upper).substr(0, dot), 8);
    std::string extension = dot == std::string::npos ? "" : keep(std::string_view(upper).substr(dot + 1), 3);
    if (base.empty())
        base = "FILE";
    auto isTaken = [&](const std::string& identifier) {
        return std::find(taken.begin(), taken.end(), identifier) != taken.end();
    };
    std::string identifier = base + "." + extension + ";1";
    for (uint64_t n = 1; isTaken(identifier); ++n) {
        std::string suffix = std::to_string(n);
        size_t room = suffix.size() >= 8 ? 0 : 8 - suffix.size();
        identifier = base.substr(0, room) + suffix + "." + extension + ";1";
    }
    return identifier;
}

size_t directorySize(const std::vector<size_t>& identifierLengths)
{
    size_t size = 68;
    for (size_t length : identifierLengths) {
        size_t record = recordLength(length);
        if (size % sectorSize + record > sectorSize)
            size = (size / sectorSize + 1) * sectorSize;
        size += record;
    }
    return size;
}

std::string makeImage(std::string_view volumeName, const std::vector<File>& files, Date date)
{
    std::vector<std::u16string> jolietNames;
    std::set<std::string> canonicalNames;
    for (const auto& file : files) {
        auto scalars = UnicodeText::scalars(file.name);
        auto units = UnicodeText::utf16(file.name);
        if (file.name.empty() || !scalars || !units || units->size() > 64 || file.name.find('/') != std::string::npos
            || hasControlCharacter(*scalars))
            throw WriterError(WriterError::Kind::invalidName, file.name);
        if (!canonicalNames.insert(Text::nfc(file.name)).second)
            throw WriterError(WriterError::Kind::duplicateName, file.name);
        jolietNames.push_back(*units);
    }

    std::vector<std::string> primaryNames;
    for (const auto& file : files)
        primaryNames.push_back(isoName(file.name, primaryNames));

    std::vector<size_t> primaryOrder(files.size()), jolietOrder(files.size());
    for (size_t k = 0; k < files.size(); ++k)
        primaryOrder[k] = jolietOrder[k] = k;
    std::sort(primaryOrder.begin(), primaryOrder.end(),
        [&](size_t a, size_t b) { return primaryNames[a] < primaryNames[b]; });
    std::sort(
        jolietOrder.begin(), jolietOrder.end(), [&](size_t a, size_t b) { return jolietNames[a] < jolietNames[b]; });

    std::vector<size_t> primaryLengths, jolietLengths;
    for (size_t k : primaryOrder)
        primaryLengths.push_back(primaryNames[k].size());
    for (size_t k : jolietOrder)
        jolietLengths.push_back(jolietNames[k].size() * 2);
    size_t p = sectorsFor(directorySize(primaryLengths));
    size_t j = sectorsFor(directorySize(jolietLengths));

    std::vector<uint32_t> extents;
    size_t next = 23 + p + j;
    for (const auto& file : files) {
        extents.push_back(uint32_t(next));
        next += sectorsFor(file.contents.size());
    }
    size_t totalSectors = next;

    DateParts parts = datePartsOf(date);
    std::string recorded = recordDate(parts);
    std::vector<Entry> primaryEntries, jolietEntries;
    for (size_t k : primaryOrder)
        primaryEntries.push_back({ primaryNames[k], extents[k], uint32_t(files[k].contents.size()) });
    for (size_t k : jolietOrder)
        jolietEntries.push_back({ utf16BE(jolietNames[k]), extents[k], uint32_t(files[k].contents.size()) });

    std::string image(totalSectors * sectorSize, '\0');
    const uint32_t primaryRoot = 23, jolietRoot = uint32_t(23 + p);
    putBytes(image, primaryRoot * sectorSize, directoryBytes(primaryEntries, primaryRoot, uint32_t(p), recorded));
    putBytes(image, jolietRoot * sectorSize, directoryBytes(jolietEntries, jolietRoot, uint32_t(j), recorded));
    putBytes(image, 19 * sectorSize, pathTableRecord(primaryRoot, false));
    putBytes(image, 20 * sectorSize, pathTableRecord(primaryRoot, true));
    putBytes(image, 21 * sectorSize, pathTableRecord(jolietRoot, false));
    putBytes(image, 22 * sectorSize, pathTableRecord(jolietRoot, true));

    std::string created = descriptorDate(parts);
    auto descriptor = [&](size_t sector, bool joliet) {
        size_t base = sector * sectorSize;
        put8(image, base, joliet ? 2 : 1);
        putBytes(image, base + 1, "CD001");
        put8(image, base + 6, 1);
        putBytes(image, base + 8, joliet ? jolietField("", 32) : std::string(32, ' '));
        putBytes(image, base + 40, joliet ? jolietField(volumeName, 32) : textField(Text::uppercased(volumeName), 32));
        putBoth32(image, base + 80, uint32_t(totalSectors));
        if (joliet)
            putBytes(image, base + 88, "\x25\x2F\x45");
        putBoth16(image, base + 120, 1);
        putBoth16(image, base + 124, 1);
        putBoth16(image, base + 128, uint16_t(sectorSize));
        putBoth32(image, base + 132, 10);
        putLE32(image, base + 140, joliet ? 21 : 19);
        putBE32(image, base + 148, joliet ? 22 : 20);
        uint32_t root = joliet ? jolietRoot : primaryRoot;
        uint32_t rootLength = uint32_t((joliet ? j : p) * sectorSize);
        putBytes(image, base + 156, directoryRecord(std::string(1, '\0'), root, rootLength, true, recorded));
        for (size_t offset : { 190, 318, 446 })
            putBytes(image, base + offset, joliet ? jolietField("", 128) : std::string(128, ' '));
        putBytes(image, base + 574, joliet ? jolietField("QUILLMOOR", 128) : textField("QUILLMOOR", 128));
        for (size_t offset : { 702, 739, 776 })
            putBytes(image, base + offset, joliet ? jolietField("", 37) : std::string(37, ' '));
        putBytes(image, base + 813, created);
        putBytes(image, base + 830, created);
        putBytes(image, base + 847, unsetDate());
        putBytes(image, base + 864, unsetDate());
        put8(image, base + 881, 1);
    };
    descriptor(16, false);
    descriptor(17, true);
    put8(image, 18 * sectorSize, 255);
    putBytes(image, 18 * sectorSize + 1, "CD001");
    put8(image, 18 * sectorSize + 6, 1);

    for (size_t k = 0; k < files.size(); ++k)
        putBytes(image, extents[k] * sectorSize, files[k].contents);
    return image;
}

}
