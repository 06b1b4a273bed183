/*
 * Finds a file's size and the parts of it that hold data, by asking the file system with SEEK_DATA
 * and SEEK_HOLE.
 */
#include "QuillmoorKit/Archives/SparseRanges.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::SparseRanges {

std::optional<int64_t> fileSize(const std::filesystem::path& path)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    return int64_t(info.st_size);
}

std::vector<Range> dataRanges(int fd, int64_t size)
{
    std::vector<Range> ranges;
    int64_t at = 0;
    while (at < size) {
        const off_t data = ::lseek(fd, at, SEEK_DATA);
        // ENXIO means no data from here to the end, so the rest is a hole.
        if (data < 0) {
            if (errno != ENXIO)
                ranges.push_back({ at, size - at });
            break;
        }
        if (data >= size)
            break;
        // With size 100, data at 40 and a hole at 60, the range is { 40, 20 } and the search goes
        // on from 60.
        off_t hole = ::lseek(fd, data, SEEK_HOLE);
        if (hole < 0 || hole > size)
            hole = size;
        ranges.push_back({ data, hole - data });
        at = hole;
    }
    ::lseek(fd, 0, SEEK_SET);
    return ranges;
}

}
