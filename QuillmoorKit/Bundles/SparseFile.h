#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace qm {

// Takes the bytes of data walked so far (SparseFile::dataSize's unit, holes left out); answers
// false to cancel.
using CopyProgress = std::function<bool(int64_t)>;

// A half-open range of byte offsets that hold data; the gaps between ranges are holes.
struct DataRange {
    int64_t lower = 0;
    int64_t upper = 0;
    int64_t length() const { return upper - lower; }
    bool operator==(const DataRange&) const = default;
};

// Sparse-aware file helpers: copies that keep holes and never write all-zero chunks, data-range
// walks, and the space files really occupy.
namespace SparseFile {

    inline constexpr int64_t chunkSize = 0x100000;

    // Copies one file byte by byte, keeping holes. The destination must not exist; on failure it is
    // removed again.
    void copy(const std::filesystem::path& source, const std::filesystem::path& destination,
        const CopyProgress& progress = {});

    std::optional<int64_t> fileSize(const std::filesystem::path& path);
    std::vector<DataRange> dataRanges(int fd, int64_t size);
    int64_t dataSize(const std::filesystem::path& path);
    bool isAllZero(std::span<const uint8_t> bytes);

    // Fills `into` with the bytes at `offset`. A file that ends early has shrunk under the reader:
    // FileClonerError (ENODATA), never a chunk padded with zeros.
    std::span<const uint8_t> readChunk(int fd, int64_t offset, std::span<uint8_t> into);

    // Calls the body with each non-zero chunk of data (offset, bytes); false from it cancels.
    void forEachDataChunk(
        int fd, int64_t size, int64_t chunkSize, const std::function<bool(int64_t, std::span<const uint8_t>)>& body);

    // Bytes of the file not shared with any clone; none where the file system can't tell.
    std::optional<int64_t> privateSize(const std::filesystem::path& path);
    // Whether the volume holding `path` can share blocks between files (clones).
    bool volumeSharesBlocks(const std::filesystem::path& path);
    // Bytes occupied on disk by a file, or by the regular files below a folder: each file's private
    // size where the volume shares blocks, else its allocated blocks; a file with several names
    // counted once, links not followed. The one measure of a VM's files, so that every window names
    // the same size for them.
    int64_t allocatedSize(const std::filesystem::path& path);
    // The same walk below a folder (never through a link in its place), with each file's path
    // relative to it and its allocated blocks, shared or not: an upper bound where the volume
    // shares blocks.
    void forEachAllocated(
        const std::filesystem::path& folder, const std::function<void(std::string_view, int64_t)>& visit);

    void copyDataRanges(int source, int64_t size, int64_t chunkSize, int destination, const CopyProgress& progress);
    void writeChunk(int64_t offset, std::span<const uint8_t> bytes, int destination);

}

}
