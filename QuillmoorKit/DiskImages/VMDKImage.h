#pragma once

#include "Platform/Core/FileIO.h"
#include "QuillmoorKit/DiskImages/SparseDiskSource.h"
#include "QuillmoorKit/DiskImages/VMDKDescriptor.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace qm {

// The header of a hosted sparse extent ("KDMV"), little-endian.
struct VMDKSparseHeader {
    uint32_t version = 0;
    uint32_t flags = 0;
    uint64_t capacity = 0;
    uint64_t grainSize = 0;
    uint64_t descriptorOffset = 0;
    uint64_t descriptorSize = 0;
    uint32_t numGTEsPerGT = 0;
    uint64_t gdOffset = 0;
    uint16_t compressAlgorithm = 0;

    bool operator==(const VMDKSparseHeader&) const = default;

    static constexpr uint32_t magic = 0x564D444B;
    static constexpr uint64_t gdAtEnd = 0xFFFFFFFFFFFFFFFFull;

    bool hasValidNewlineDetection() const { return flags & 1u; }
    bool hasZeroGrains() const { return flags & 4u; }
    bool hasCompressedGrains() const { return flags & (1u << 16); }
    bool hasMarkers() const { return flags & (1u << 17); }

    // The first 512 bytes of a sparse extent. Throws VMDKError.
    static VMDKSparseHeader parse(std::span<const uint8_t> data);
};

// A sparse extent file with the header in force (the footer's for stream-optimized files).
struct VMDKSparseExtent {
    std::filesystem::path path;
    VMDKSparseHeader header;

    static VMDKSparseExtent open(const std::filesystem::path& path);
};

// A VMware disk opened from its descriptor file or its monolithic sparse file. Holds no open file.
class VMDKImage final : public SparseDiskSource {
public:
    // Throws VMDKError or FileError.
    explicit VMDKImage(const std::filesystem::path& path);

    uint64_t virtualSize() const override { return m_virtualSize; }
    void writeData(const Writer& writer) const override;

    const VMDKDescriptor& descriptor() const { return m_descriptor; }
    const std::filesystem::path& directory() const { return m_directory; }
    const std::filesystem::path& primary() const { return m_primary; }
    // The files the extents name, resolved, in descriptor order. Each is a regular file inside
    // directory() (or the primary file itself).
    std::vector<std::filesystem::path> extentURLs() const;

    // The largest text descriptor read: the first sector plus 64 KiB.
    static constexpr size_t maximumDescriptorBytes = 512 + 65536;

private:
    std::filesystem::path resolve(const std::string& fileName) const;
    bool writeSparse(const VMDKDescriptor::Extent& extent, uint64_t base, const Writer& writer) const;
    bool writeFlat(const VMDKDescriptor::Extent& extent, uint64_t base, const Writer& writer) const;

    VMDKDescriptor m_descriptor;
    uint64_t m_virtualSize = 0;
    std::filesystem::path m_directory;
    std::filesystem::path m_primary;
};

// Exactly `count` bytes at `offset` within fileSize, as VMDKError: a range past the end
// (even an empty one) is damaged("offset past end"), a short read damaged("short read").
std::vector<uint8_t> readExactlyVMDK(const FileDescriptor& file, uint64_t offset, uint64_t count, uint64_t fileSize);

}
