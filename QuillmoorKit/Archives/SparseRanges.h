#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

// The data extents of sparse files, as the archive walks them. The bundle layer's sparse-file
// helpers take this over once they exist.
namespace qm::SparseRanges {

struct Range {
    int64_t offset = 0;
    int64_t length = 0;
    bool operator==(const Range&) const = default;
};

// The size from the item's attributes (links not followed); none when they can't be read.
std::optional<int64_t> fileSize(const std::filesystem::path& path);

// The extents below `size` that hold data, ascending. A file system that can't tell holes
// reports everything as data; an unexpected seek failure makes the rest one range.
std::vector<Range> dataRanges(int fd, int64_t size);

}
