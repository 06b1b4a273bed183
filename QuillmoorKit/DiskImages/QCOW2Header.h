#pragma once

#include "QuillmoorKit/DiskImages/DiskImageFormat.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <variant>

namespace qm {

// The validated header of a stand-alone qcow2 image (versions 2 and 3).
struct QCOW2Header {
    int version = 0;
    int clusterBits = 0;
    uint64_t virtualSize = 0;
    int64_t l1Size = 0;
    uint64_t l1TableOffset = 0;

    bool operator==(const QCOW2Header&) const = default;

    uint64_t clusterSize() const { return uint64_t(1) << clusterBits; }

    // Where one guest cluster's data lives.
    struct Standard {
        uint64_t offset;
        bool operator==(const Standard&) const = default;
    };
    struct Compressed {
        uint64_t offset;
        int64_t length;
        bool operator==(const Compressed&) const = default;
    };
    struct Unallocated {
        bool operator==(const Unallocated&) const = default;
    };
    struct Zero {
        bool operator==(const Zero&) const = default;
    };
    using ClusterLocation = std::variant<Standard, Compressed, Unallocated, Zero>;

    // The first bytes of a file (only the first 112 count). Throws DiskImageError.
    static QCOW2Header parse(std::span<const uint8_t> data);

    // Classifies one L2 entry, already decoded from big-endian.
    ClusterLocation clusterLocation(uint64_t l2Entry) const;

    // A file besides the image that the emulator opens when it opens a qcow2 image.
    enum class OtherFile { none, backingFile, dataFile };
    // What the header names, from its first bytes: any qcow2 version, whatever else the image
    // uses. Bytes that are no qcow2 header name nothing (the emulator refuses them as qcow2).
    static OtherFile otherFile(std::span<const uint8_t> data);
    // The one check for every disk an engine opens: fails with DiskImageError::namesOtherFile when
    // the image, opened as `format`, would make the emulator open another file. Raw images name
    // none. Open and read failures are thrown as FileError.
    static void requireSelfContained(const std::filesystem::path& image, DiskImageFormat format);

    static constexpr uint64_t offsetMask = 0x00FFFFFFFFFFFE00ull;
    static constexpr size_t headerBytes = 112;
};

}
