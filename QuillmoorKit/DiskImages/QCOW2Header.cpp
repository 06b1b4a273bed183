/*
 * Checks the first bytes of a qcow2 image and decodes its L2 entries. parse turns the big-endian
 * fields into a QCOW2Header or throws, and clusterLocation then relies on the version and
 * clusterBits that parse let through. otherFile works on plain bytes without parse, so an image
 * that parse refuses can still be asked whether it names a second file; requireSelfContained reads
 * those bytes from disk and turns the answer into an error.
 */
#include "QuillmoorKit/DiskImages/QCOW2Header.h"

#include "QuillmoorKit/DiskImages/DiskFileAccess.h"
#include "QuillmoorKit/DiskImages/DiskImageError.h"
#include "QuillmoorKit/DiskImages/DiskImageFormat.h"

#include <algorithm>

namespace qm {

QCOW2Header QCOW2Header::parse(std::span<const uint8_t> data)
{
    auto bytes = data.first(std::min(data.size(), headerBytes));
    size_t n = bytes.size();
    if (n < 72 || !DiskImageFormats::hasQCOW2Magic(bytes))
        throw DiskImageError::notQCOW2();
    uint32_t version = bigEndianUInt32(bytes, 4);
    if (version != 2 && version != 3)
        throw DiskImageError::unsupportedVersion(version);
    if (bigEndianUInt64(bytes, 8) != 0)
        throw DiskImageError::hasBackingFile();
    uint32_t clusterBits = bigEndianUInt32(bytes, 20);
    if (clusterBits < 9 || clusterBits > 21)
        throw DiskImageError::damaged("cluster size");
    uint64_t virtualSize = bigEndianUInt64(bytes, 24);
    if (bigEndianUInt32(bytes, 32) != 0)
        throw DiskImageError::encrypted();
    uint32_t l1Size = bigEndianUInt32(bytes, 36);
    uint64_t l1TableOffset = bigEndianUInt64(bytes, 40);
    if (version == 3) {
        if (n < 104)
            throw DiskImageError::damaged("header");
        uint64_t features = bigEndianUInt64(bytes, 72);
        if (features & 2)
            throw DiskImageError::damaged("marked corrupt");
        if (features & 4)
            throw DiskImageError::unsupportedFeature("an external data file");
        if (features & 16)
            throw DiskImageError::unsupportedFeature("extended L2 entries");
        // The compression byte at 104 counts only when the header's own length field, at 100,
        // covers it and the byte was really read.
        if ((features & 8) && n > 104 && bigEndianUInt32(bytes, 100) >= 105 && bytes[104] != 0)
            throw DiskImageError::unsupportedFeature("zstd compression");
        // Bits 0 to 4 are dealt with by now, so a value of 32 or more means some higher bit is
        // set.
        if (features >= 32)
            throw DiskImageError::unsupportedFeature("an unknown feature");
    }
    // One L1 entry stands for an L2 table that fills a cluster with 8-byte entries, each mapping
    // one cluster. With clusterBits 16 that is 13 + 16 = 29 bits, or 512 MiB.
    unsigned spanBits = 2 * clusterBits - 3;
    uint64_t span = uint64_t(1) << spanBits;
    // Rounding up would overflow for sizes within one span of 2^64: refuse those as well.
    if (virtualSize > UINT64_MAX - (span - 1))
        throw DiskImageError::damaged("L1 table too small");
    uint64_t required = (virtualSize + span - 1) >> spanBits;
    if (l1Size < required)
        throw DiskImageError::damaged("L1 table too small");
    return QCOW2Header { int(version), int(clusterBits), virtualSize, int64_t(l1Size), l1TableOffset };
}

QCOW2Header::OtherFile QCOW2Header::otherFile(std::span<const uint8_t> data)
{
    if (data.size() < 72 || !DiskImageFormats::hasQCOW2Magic(data))
        return OtherFile::none;
    // Any backing file, even one beside the image: no disk of ours has one.
    if (bigEndianUInt64(data, 8) != 0)
        return OtherFile::backingFile;
    // The feature field spans bytes 72 to 79, so the 72 bytes checked above are not enough to read
    // it.
    if (bigEndianUInt32(data, 4) >= 3 && data.size() >= 80 && (bigEndianUInt64(data, 72) & 4))
        return OtherFile::dataFile;
    return OtherFile::none;
}

void QCOW2Header::requireSelfContained(const std::filesystem::path& image, DiskImageFormat format)
{
    if (format == DiskImageFormat::raw)
        return;
    FileDescriptor file = openForReading(image);
    auto bytes = readAvailable(file, 0, headerBytes, image);
    closeQuietly(file);
    switch (otherFile(bytes)) {
    case OtherFile::none:
        return;
    case OtherFile::backingFile:
        throw DiskImageError::namesOtherFile(image.filename().string(), "a backing file");
    case OtherFile::dataFile:
        throw DiskImageError::namesOtherFile(image.filename().string(), "an external data file");
    }
}

QCOW2Header::ClusterLocation QCOW2Header::clusterLocation(uint64_t e) const
{
    if (!(e & (uint64_t(1) << 62))) {
        // The zero flag is tested before the offset, because an entry may carry both and must
        // still read as zeros.
        if (version > 2 && (e & 1))
            return Zero {};
        uint64_t offset = e & offsetMask;
        if (offset == 0)
            return Unallocated {};
        return Standard { offset };
    }
    // Below bit 62 lie the sector count, clusterBits - 8 bits wide, and under it the byte offset.
    // With clusterBits 16, x is 54 and the count has 8 bits.
    unsigned x = unsigned(70 - clusterBits);
    uint64_t offset = e & ((uint64_t(1) << x) - 1);
    uint64_t sectors = (e >> x) & ((uint64_t(1) << (clusterBits - 8)) - 1);
    int64_t length = int64_t((sectors + 1) * 512 - (offset % 512));
    return Compressed { offset, length };
}

}
