/*
 * Frees disk space in an image by finding stored blocks of zeros and punching holes over them, so
 * the contents read the same but take less room. The run asks the file system for its block size
 * and data ranges, reads those ranges in buffers, and joins neighbouring zero blocks before
 * punching. Allocation is measured before and after, and the summary is based on the difference.
 * Nothing else may write to the file meanwhile, since a punch relies on bytes read earlier.
 */
#include "QuillmoorKit/DiskImages/DiskReclaim.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Core/NumberText.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace qm {

std::string DiskReclaimResult::summary() const
{
    // Allocation can also grow during a run, so a negative difference gets the same answer as
    // zero.
    if (allocatedBefore - allocatedAfter <= 0)
        return "There was no space to reclaim.";
    return "Reclaimed " + DiskReclaim::formatByteCount(allocatedBefore - allocatedAfter) + ".";
}

namespace DiskReclaim {

    uint64_t sanitizedBlockSize(int64_t reported)
    {
        // A power of two shares no bits with the number below it: 4096 & 4095 is 0, while 6000 &
        // 5999 is not. The lower bound also rejects zero and negative values before that test.
        if (reported >= 512 && reported <= (1 << 20) && (reported & (reported - 1)) == 0)
            return uint64_t(reported);
        return 4096;
    }

    uint64_t blockSize(int fd)
    {
        struct statfs info { };
        if (::fstatfs(fd, &info) != 0)
            return 4096;
        return sanitizedBlockSize(int64_t(info.f_bsize));
    }

    // Lists the stored parts of the file in ascending order, so that existing holes need not be
    // read.
    std::vector<Range> dataRanges(int fd, uint64_t size)
    {
        std::vector<Range> ranges;
        uint64_t offset = 0;
        while (offset < size) {
            off_t data = ::lseek(fd, off_t(offset), SEEK_DATA);
            if (data < 0) {
                // ENXIO means that no data follows the offset, which is the normal end for a file
                // with a trailing hole. On other errors the whole file counts as one range, which
                // costs more reading but misses nothing.
                if (errno == ENXIO)
                    return ranges;
                return { { 0, size } };
            }
            off_t hole = ::lseek(fd, data, SEEK_HOLE);
            // The end is capped at the size the caller measured, in case the file has grown since.
            uint64_t end = hole < 0 ? size : std::min<uint64_t>(uint64_t(hole), size);
            if (uint64_t(data) >= size)
                break;
            ranges.emplace_back(uint64_t(data), end);
            if (end <= offset)
                break;
            offset = end;
        }
        return ranges;
    }

    bool isZero(std::span<const uint8_t> bytes)
    {
        const uint8_t* p = bytes.data();
        size_t n = bytes.size();
        // Steps byte by byte to an 8-byte boundary, then compares whole words, then the tail.
        // Empty input counts as zero.
        while (n > 0 && (reinterpret_cast<uintptr_t>(p) & 7)) {
            if (*p++)
                return false;
            --n;
        }
        while (n >= 8) {
            uint64_t word;
            std::memcpy(&word, p, 8);
            if (word)
                return false;
            p += 8;
            n -= 8;
        }
        while (n > 0) {
            if (*p++)
                return false;
            --n;
        }
        return true;
    }

    // Reports file offsets, not buffer offsets. With base 8192, block 4096 and three blocks of
    // which the first two are zero, the result is one run from 8192 to 16384. A tail shorter than
    // a block is ignored.
    std::vector<Range> zeroRuns(std::span<const uint8_t> bytes, uint64_t base, uint64_t block)
    {
        std::vector<Range> runs;
        for (uint64_t offset = 0; offset + block <= bytes.size(); offset += block) {
            if (!isZero(bytes.subspan(size_t(offset), size_t(block))))
                continue;
            if (!runs.empty() && runs.back().second == base + offset)
                runs.back().second += block;
            else
                runs.emplace_back(base + offset, base + offset + block);
        }
        return runs;
    }

    // Expects ranges sorted by start. Empty ones are dropped and touching ones joined: 0-10,
    // 10-20, 12-15 and 30-30 become 0-20.
    std::vector<Range> mergeRanges(const std::vector<Range>& ranges)
    {
        std::vector<Range> merged;
        for (auto& range : ranges) {
            if (range.first >= range.second)
                continue;
            if (!merged.empty() && range.first <= merged.back().second)
                merged.back().second = std::max(merged.back().second, range.second);
            else
                merged.push_back(range);
        }
        return merged;
    }

    void punchHole(int fd, uint64_t start, uint64_t end)
    {
        // Linux requires the keep-size flag together with hole punching; the file's length stays
        // as it was.
        if (::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(start), off_t(end - start)) == 0)
            return;
        int code = errno;
        if (code == ENOTSUP || code == EOPNOTSUPP || code == EINVAL)
            throw DiskReclaimError::notSupported();
        throw DiskReclaimError::unreadable(std::strerror(code));
    }

    int64_t allocatedSize(const std::filesystem::path& path)
    {
        struct stat info { };
        if (::stat(path.c_str(), &info) != 0)
            return 0;
        // st_blocks counts units of 512 bytes, whatever the file system's block size is.
        return int64_t(info.st_blocks) * 512;
    }

    std::string formatByteCount(int64_t bytes)
    {
        if (bytes < 1000)
            return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
        static const char* units[] = { "KB", "MB", "GB", "TB", "PB", "EB" };
        double value = double(bytes);
        int unit = -1;
        // Units are decimal, and the unit index starts at -1 so that the first division lands on
        // KB. 1234567 is divided twice, giving 1.234567 and MB, shown with one decimal as 1.2 MB.
        while (value >= 1000 && unit < 5) {
            value /= 1000;
            ++unit;
        }
        int decimals = unit == 0 ? 0 : unit == 1 ? 1 : 2;
        std::string number = NumberText::fixed(value, decimals);
        // Zeros are trimmed only after a decimal point; otherwise 100 KB would become 1 KB.
        if (number.find('.') != std::string::npos) {
            while (number.back() == '0')
                number.pop_back();
            if (number.back() == '.')
                number.pop_back();
        }
        return number + " " + units[unit];
    }

    DiskReclaimResult run(const std::filesystem::path& path, const ProgressFunction& progress)
    {
        FileDescriptor file(::open(path.c_str(), O_RDWR | O_CLOEXEC));
        if (!file.isOpen())
            throw DiskReclaimError::unreadable(std::strerror(errno));
        int fd = file.get();
        DiskReclaimResult result;
        result.allocatedBefore = allocatedSize(path);
        struct stat info { };
        if (::fstat(fd, &info) != 0)
            throw DiskReclaimError::unreadable(std::strerror(errno));
        uint64_t size = uint64_t(info.st_size);
        uint64_t block = blockSize(fd);
        auto ranges = dataRanges(fd, size);
        uint64_t total = 0;
        for (auto& [start, end] : ranges)
            total += end - start;
        // Keeps the divisor of the progress fraction above zero.
        if (total < 2)
            total = 1;
        std::vector<uint8_t> buffer(readSize);
        uint64_t processed = 0;
        // Starting below zero lets the first report through the 0.005 step test, however small its
        // fraction is.
        double lastReported = -1.0;
        // The last zero run seen, kept while it may still grow into the next read.
        bool hasPending = false;
        Range pending {};
        auto punch = [&](const Range& run) {
            punchHole(fd, run.first, run.second);
            result.punchedBytes += run.second - run.first;
        };
        for (auto& [rangeStart, rangeEnd] : ranges) {
            // Rounds the range inward to whole blocks, because only full blocks can be freed. With
            // 4096-byte blocks, 5000-20000 becomes 8192-16384.
            uint64_t start = (rangeStart + block - 1) / block * block;
            uint64_t end = rangeEnd / block * block;
            if (start >= end)
                continue;
            for (uint64_t offset = start; offset < end;) {
                ssize_t n
                    = ::pread(fd, buffer.data(), size_t(std::min<uint64_t>(end - offset, readSize)), off_t(offset));
                if (n < 0) {
                    // An interrupted read is repeated at the same offset.
                    if (errno == EINTR)
                        continue;
                    throw DiskReclaimError::unreadable(std::strerror(errno));
                }
                // The file ends earlier than its measured size, so the rest of this range is left
                // alone.
                if (n == 0)
                    break;
                for (auto& run : zeroRuns({ buffer.data(), size_t(n) }, offset, block)) {
                    // A run that begins where the pending one ends extends it, so a long zero
                    // stretch over several reads takes one punch.
                    if (hasPending && run.first == pending.second) {
                        pending.second = run.second;
                    } else {
                        if (hasPending)
                            punch(pending);
                        pending = run;
                        hasPending = true;
                    }
                }
                // A run that stops short of the read's end cannot grow any more.
                if (hasPending && pending.second < offset + uint64_t(n)) {
                    punch(pending);
                    hasPending = false;
                }
                processed += uint64_t(n);
                offset += uint64_t(n);
                if (progress) {
                    double fraction = std::min(double(processed) / double(total), 1.0);
                    if (fraction - lastReported >= 0.005) {
                        lastReported = fraction;
                        // Cancelling is not an error here: the pending run, already known to be
                        // zero, is still punched, and the result covers the work done so far.
                        if (!progress(fraction)) {
                            if (hasPending)
                                punch(pending);
                            result.allocatedAfter = allocatedSize(path);
                            return result;
                        }
                    }
                }
            }
            // The pending run must be flushed before the next range, or the zeros at the end of
            // the last range would never be punched.
            if (hasPending) {
                punch(pending);
                hasPending = false;
            }
        }
        ::fsync(fd);
        // Edges cut off by rounding are not counted as processed, so the loop may stop short of 1.
        // This call completes the progress, and its answer is ignored.
        if (progress)
            progress(1.0);
        file.reset();
        result.allocatedAfter = allocatedSize(path);
        return result;
    }

}

}
