/*
 * Decides whether a disk is ASIF, by its extension first and then by its first bytes, and whether
 * the host is new enough for the format.
 */
#include "QuillmoorKit/DiskImages/ASIFSupport.h"

#include "Platform/Host/Host.h"
#include "QuillmoorKit/DiskImages/DiskFileAccess.h"

#include <algorithm>
#include <cctype>

namespace qm::ASIFSupport {

bool isASIF(const std::filesystem::path& path, std::optional<std::span<const uint8_t>> header)
{
    auto extension = path.extension().string();
    // Goes through unsigned char, as tolower isn't defined for negative values other than EOF.
    std::transform(
        extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    if (extension == ".asif")
        return true;
    auto startsWithMagic = [](std::span<const uint8_t> bytes) {
        return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
    };
    // Given bytes settle it; the file isn't opened.
    if (header)
        return startsWithMagic(*header);
    try {
        auto file = openForReading(path);
        std::vector<uint8_t> bytes;
        // A failed read leaves `bytes` empty, which fails the magic test, and the file is still
        // closed.
        try {
            bytes = readAvailable(file, 0, magic.size());
        } catch (...) {
        }
        closeQuietly(file);
        return startsWithMagic(bytes);
    } catch (...) {
        return false;
    }
}

bool isSupported(int64_t majorVersion)
{
    return majorVersion >= minimumMacOSMajorVersion;
}

bool hostIsSupported()
{
    auto components = Host::osVersionComponents();
    // An unknown version counts as unsupported.
    return !components.empty() && isSupported(components[0]);
}

}
