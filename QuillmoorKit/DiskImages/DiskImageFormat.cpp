/*
 * Converts disk format names to and from text and tells qcow2 files from raw ones by their first
 * four bytes.
 */
#include "QuillmoorKit/DiskImages/DiskImageFormat.h"

#include "QuillmoorKit/DiskImages/DiskFileAccess.h"

namespace qm {

std::string toString(DiskImageFormat format)
{
    return format == DiskImageFormat::qcow2 ? "qcow2" : "raw";
}

// Accepts exactly the two spellings that toString produces, in lower case; other text gives no
// value instead of a default.
std::optional<DiskImageFormat> diskImageFormatFromString(const std::string& text)
{
    if (text == "raw")
        return DiskImageFormat::raw;
    if (text == "qcow2")
        return DiskImageFormat::qcow2;
    return std::nullopt;
}

namespace DiskImageFormats {

    bool hasQCOW2Magic(std::span<const uint8_t> data)
    {
        // The length test comes first, so shorter or empty data is never indexed.
        return data.size() >= 4 && data[0] == 0x51 && data[1] == 0x46 && data[2] == 0x49 && data[3] == 0xFB;
    }

    DiskImageFormat detect(const std::filesystem::path& path)
    {
        auto file = openForReading(path);
        auto head = readAvailable(file, 0, 4, path);
        closeQuietly(file);
        // Raw files have no signature of their own, so raw is the answer whenever the magic is
        // missing.
        return hasQCOW2Magic(head) ? DiskImageFormat::qcow2 : DiskImageFormat::raw;
    }

}

}
