#pragma once

#include "Platform/Core/Error.h"
#include "Platform/Crypto/CancellationError.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace qm {

struct DiskReclaimResult {
    int64_t allocatedBefore = 0;
    int64_t allocatedAfter = 0;
    uint64_t punchedBytes = 0;

    bool operator==(const DiskReclaimResult&) const = default;

    int64_t reclaimedBytes() const { return std::max<int64_t>(allocatedBefore - allocatedAfter, 0); }
    // The text shown after a run.
    std::string summary() const;
};

enum class DiskReclaimErrorKind { unreadable, notSupported };

class DiskReclaimError : public KindedError<DiskReclaimErrorKind> {
public:
    static DiskReclaimError unreadable(std::string reason)
    {
        return { DiskReclaimErrorKind::unreadable, reason, "The disk couldn't be read (" + reason + ")." };
    }
    static DiskReclaimError notSupported()
    {
        return { DiskReclaimErrorKind::notSupported, "",
            "This disk's volume can't free space inside files. Move the VM to a volume that can, such as ext4, XFS or Btrfs." };
    }
    const std::string& reason() const noexcept { return m_reason; }
    bool operator==(const DiskReclaimError& other) const
    {
        return kind() == other.kind() && m_reason == other.m_reason;
    }

private:
    DiskReclaimError(DiskReclaimErrorKind kind, std::string reason, std::string text)
        : KindedError(kind, std::move(text))
        , m_reason(std::move(reason))
    {
    }
    std::string m_reason;
};

// Gives the space of all-zero blocks of a raw image back to the file system by punching holes;
// the file keeps its length and content.
namespace DiskReclaim {

    using Range = std::pair<uint64_t, uint64_t>; // [start, end)

    // Answering false from progress stops early with a valid result. Throws DiskReclaimError.
    DiskReclaimResult run(const std::filesystem::path& path, const ProgressFunction& progress = {});

    // The file system's block size when it is a power of two from 512 B to 1 MiB, else 4096.
    uint64_t blockSize(int fd);
    uint64_t sanitizedBlockSize(int64_t reported);
    std::vector<Range> dataRanges(int fd, uint64_t size);
    std::vector<Range> zeroRuns(std::span<const uint8_t> bytes, uint64_t base, uint64_t block);
    bool isZero(std::span<const uint8_t> bytes);
    std::vector<Range> mergeRanges(const std::vector<Range>& ranges);
    void punchHole(int fd, uint64_t start, uint64_t end);
    int64_t allocatedSize(const std::filesystem::path& path);

    // Decimal byte counts the way a file manager shows them ("1.5 GB").
    std::string formatByteCount(int64_t bytes);

    constexpr size_t readSize = 4 << 20;

}

}
