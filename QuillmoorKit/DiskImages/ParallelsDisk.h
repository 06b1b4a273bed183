/*
 * Declares the source for Parallels disks, the parsed form of an expanding image's header and the
 * error both throw. A disk comes from load, which fills the sorted part list and the size;
 * writeData then works from these alone and changes neither.
 */
#pragma once

#include "Platform/Core/Error.h"
#include "QuillmoorKit/DiskImages/SparseDiskSource.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace qm {

enum class ParallelsDiskErrorKind { unreadable, unsupported, damaged };

class ParallelsDiskError : public KindedError<ParallelsDiskErrorKind> {
public:
    // The whole sentence serves as both detail and message, unlike damaged, which wraps a short
    // detail in one.
    static ParallelsDiskError unreadable(std::string text)
    {
        return { ParallelsDiskErrorKind::unreadable, text, text };
    }
    static ParallelsDiskError unsupported(std::string text)
    {
        return { ParallelsDiskErrorKind::unsupported, text, text };
    }
    static ParallelsDiskError damaged(std::string detail)
    {
        // The message is built before detail is moved from; the other order could lose the detail.
        auto text = "The Parallels disk is damaged (" + detail + ").";
        return { ParallelsDiskErrorKind::damaged, std::move(detail), std::move(text) };
    }

    // The case's own text (for damaged, the short detail).
    const std::string& detail() const noexcept { return m_detail; }
    // Compares kind and detail; the message follows from these two.
    bool operator==(const ParallelsDiskError& other) const
    {
        return kind() == other.kind() && m_detail == other.m_detail;
    }

private:
    ParallelsDiskError(ParallelsDiskErrorKind kind, std::string detail, std::string text)
        : KindedError(kind, std::move(text))
        , m_detail(std::move(detail))
    {
    }
    std::string m_detail;
};

// The 64-byte header of an expanding Parallels image.
struct ParallelsExpandingHeader {
    // Sets the unit of the allocation table's entries: clusters if true, sectors if false.
    bool isExtended = false;
    uint32_t clusterSectors = 0;
    // parse ensures there are enough entries to cover all sectors.
    uint32_t batEntries = 0;
    uint64_t sectors = 0;
    bool inUse = false;

    bool operator==(const ParallelsExpandingHeader&) const = default;

    // Throws ParallelsDiskError.
    static ParallelsExpandingHeader parse(std::span<const uint8_t> bytes);
};

// A Parallels disk: a disk folder with "DiskDescriptor.xml", or a single expanding image.
class ParallelsDisk final : public SparseDiskSource {
public:
    // A range of disk sectors backed by one file. The end is exclusive: 0 to 8 is 8 sectors, or
    // 4096 bytes.
    struct Part {
        std::filesystem::path file;
        uint64_t startSector = 0;
        uint64_t endSector = 0;
        bool expanding = false;
        bool operator==(const Part&) const = default;
    };

    // Throws ParallelsDiskError or FileError.
    static ParallelsDisk load(const std::filesystem::path& path);

    // Sorted by start sector after load.
    const std::vector<Part>& parts() const { return m_parts; }
    // Can exceed the last part's end, when the descriptor states a larger size.
    uint64_t virtualSize() const override { return m_virtualSize; }
    void writeData(const Writer& writer) const override;

    // Sector numbers at or above this do not fit 64 bits once turned into bytes.
    static constexpr uint64_t sectorLimit = uint64_t(1) << 55;

private:
    // Both return false when the writer asked to stop, which tells writeData to skip the remaining
    // parts.
    bool writeExpandingPart(const Part& part, uint64_t partOffset, uint64_t partLength, const Writer& writer) const;
    bool writePlainPart(const Part& part, uint64_t partOffset, uint64_t partLength, const Writer& writer) const;

    std::vector<Part> m_parts;
    uint64_t m_virtualSize = 0;
};

}
