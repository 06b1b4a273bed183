/*
 * Turns a foreign disk image into a raw file with holes, or tells its size without converting.
 * convert picks a path by format: QCOW2 tables are walked here, VMDK and Parallels sources push
 * their data through a callback, and a raw source is copied. Each path writes through
 * RawDestination, which skips zeros and removes its file unless finish was reached, so an
 * exception or a cancellation in a conversion loop leaves no partial output. ProgressThrottle sits
 * between the loops and the caller's callback.
 */
#include "QuillmoorKit/DiskImages/DiskImageConverter.h"

#include "QuillmoorKit/DiskImages/DiskFileAccess.h"
#include "QuillmoorKit/DiskImages/DiskImageError.h"
#include "QuillmoorKit/DiskImages/DiskImageFormat.h"
#include "QuillmoorKit/DiskImages/Inflate.h"
#include "QuillmoorKit/DiskImages/ParallelsDisk.h"
#include "QuillmoorKit/DiskImages/QCOW2Header.h"
#include "QuillmoorKit/DiskImages/VMDKImage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

std::string toString(ForeignDiskFormat format)
{
    switch (format) {
    case ForeignDiskFormat::rawOrQCOW2:
        return "rawOrQCOW2";
    case ForeignDiskFormat::vmdk:
        return "vmdk";
    case ForeignDiskFormat::parallels:
        return "parallels";
    case ForeignDiskFormat::asif:
        return "asif";
    }
    return "";
}

std::optional<ForeignDiskFormat> foreignDiskFormatFromString(const std::string& text)
{
    for (auto format : { ForeignDiskFormat::rawOrQCOW2, ForeignDiskFormat::vmdk, ForeignDiskFormat::parallels,
             ForeignDiskFormat::asif }) {
        if (toString(format) == text)
            return format;
    }
    return std::nullopt;
}

namespace {

    uint64_t fileSizeAttribute(const std::filesystem::path& path)
    {
        struct stat info { };
        if (::stat(path.c_str(), &info) != 0)
            throw FileError("stat", path, errno);
        return uint64_t(info.st_size);
    }

    bool isAllZero(const uint8_t* p, size_t n)
    {
        // Once the first byte is known to be zero, comparing the block with itself shifted by one
        // proves that each byte equals the next. For {0, 0, 5}, {0, 0} against {0, 5} differs. The
        // n == 0 case comes first, as p[0] and n - 1 need a byte.
        return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0);
    }

    void removeIfPresent(const std::filesystem::path& path)
    {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            throw FileError("unlink", path, errno);
    }

    // The destination raw file: created empty, given its length, written only where data is.
    class RawDestination {
    public:
        explicit RawDestination(std::filesystem::path path)
            : m_path(std::move(path))
        {
            // The old file has to go first, because O_EXCL below refuses an existing path. If the
            // open fails, the constructor throws and the destructor doesn't run.
            removeIfPresent(m_path);
            m_file.reset(::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
            if (!m_file.isOpen())
                throw FileError("open", m_path, errno);
        }
        RawDestination(const RawDestination&) = delete;
        RawDestination& operator=(const RawDestination&) = delete;
        ~RawDestination()
        {
            if (!m_finished) {
                m_file.reset();
                ::unlink(m_path.c_str());
            }
        }

        void setLength(uint64_t length)
        {
            // ftruncate isn't called for a length that off_t can't hold, so errno says nothing
            // then; the same test picks the error code.
            if (length > uint64_t(std::numeric_limits<off_t>::max()) || ::ftruncate(m_file.get(), off_t(length)) != 0)
                throw FileError(
                    "ftruncate", m_path, length > uint64_t(std::numeric_limits<off_t>::max()) ? EFBIG : errno);
        }

        // The zero rule: an all-zero stretch is left to the hole already there.
        void write(uint64_t offset, std::span<const uint8_t> bytes)
        {
            // Right as long as no earlier write put data at this offset, since skipped zeros don't
            // overwrite it.
            if (isAllZero(bytes.data(), bytes.size()))
                return;
            size_t done = 0;
            while (done < bytes.size()) {
                ssize_t n = ::pwrite(m_file.get(), bytes.data() + done, bytes.size() - done, off_t(offset + done));
                if (n < 0) {
                    if (errno == EINTR)
                        continue;
                    throw FileError("write", m_path, errno);
                }
                done += size_t(n);
            }
            // Start writing back what has piled up, so the closing fsync overlaps with decoding
            // instead of waiting for everything at the end.
            m_unflushed += bytes.size();
            // Skipped zeros don't count towards the step. The call's result is ignored, as it
            // promises no durability; the fsync in finish does that.
            if (m_unflushed >= writeBackStep) {
                ::sync_file_range(m_file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
                m_unflushed = 0;
            }
        }

        void finish()
        {
            // m_finished is set last: when fsync fails, the destructor still removes the file.
            if (::fsync(m_file.get()) != 0)
                throw FileError("fsync", m_path, errno);
            m_file.reset();
            m_finished = true;
        }

    private:
        static constexpr uint64_t writeBackStep = 32 << 20;

        std::filesystem::path m_path;
        FileDescriptor m_file;
        bool m_finished = false;
        uint64_t m_unflushed = 0;
    };

    // Plain copy that keeps the source's holes and leaves all-zero 1 MiB chunks unwritten.
    void sparseCopy(const std::filesystem::path& source, const std::filesystem::path& destination)
    {
        auto input = openForReading(source);
        uint64_t size = measureFileSize(input, source);
        RawDestination output(destination);
        output.setLength(size);
        // As large as the file needs, up to a chunk, and never filled: every byte used is read first.
        const size_t chunk = size_t(std::min<uint64_t>(uint64_t(1) << 20, std::max<uint64_t>(size, 1)));
        auto buffer = std::make_unique_for_overwrite<uint8_t[]>(chunk);
        uint64_t offset = 0;
        while (offset < size) {
            // Jumps to the next data at or after `offset`. ENXIO means that only a hole is left,
            // which the length set above already covers.
            off_t data = ::lseek(input.get(), off_t(offset), SEEK_DATA);
            if (data < 0) {
                if (errno == ENXIO)
                    break;
                data = off_t(offset); // no hole support: read everything
            }
            off_t hole = ::lseek(input.get(), data, SEEK_HOLE);
            uint64_t end = hole < 0 ? size : std::min<uint64_t>(uint64_t(hole), size);
            for (uint64_t at = uint64_t(data); at < end;) {
                size_t want = size_t(std::min<uint64_t>(chunk, end - at));
                ssize_t n = ::pread(input.get(), buffer.get(), want, off_t(at));
                if (n < 0) {
                    if (errno == EINTR)
                        continue;
                    throw FileError("read", source, errno);
                }
                if (n == 0) {
                    end = at;
                    break;
                }
                output.write(at, { buffer.get(), size_t(n) });
                at += uint64_t(n);
            }
            // At least one byte past `data`, so the loop moves on even when the run was empty.
            offset = std::max<uint64_t>(end, uint64_t(data) + 1);
        }
        output.finish();
    }

    // Passes on progress in steps of at least 0.005, so about 200 calls at most for a rising
    // fraction. It keeps a reference to the callback, which has to outlive it.
    class ProgressThrottle {
    public:
        explicit ProgressThrottle(const ProgressFunction& progress)
            : m_progress(progress)
        {
        }
        // False when the caller asked to stop.
        bool report(double fraction)
        {
            // Skipped steps return true without asking the caller, so a wish to stop is noticed at
            // the next step passed on. After 0.100, 0.103 is skipped and 0.106 goes through.
            if (!m_progress || fraction - m_lastReported < 0.005)
                return true;
            m_lastReported = fraction;
            return m_progress(std::min(fraction, 1.0));
        }
        void finish()
        {
            if (m_progress)
                m_progress(1.0);
        }

    private:
        const ProgressFunction& m_progress;
        // Below 0, so that a first report of 0.0 passes the step test.
        double m_lastReported = -1.0;
    };

}

namespace DiskImageConverter {

    // Returns the guest size, not the file's length, which minimumSize may have raised. Anything
    // not detected as QCOW2 is copied as a raw disk.
    uint64_t convertQCOW2(const std::filesystem::path& sourcePath, const std::filesystem::path& destinationPath,
        uint64_t minimumSize, const ProgressFunction& progress)
    {
        removeIfPresent(destinationPath);
        if (DiskImageFormats::detect(sourcePath) != DiskImageFormat::qcow2) {
            sparseCopy(sourcePath, destinationPath);
            uint64_t size = fileSizeAttribute(destinationPath);
            // Lengthening adds a hole, so the guest reads zeros past the old end.
            if (size < minimumSize) {
                FileDescriptor copy(::open(destinationPath.c_str(), O_WRONLY | O_CLOEXEC));
                if (!copy.isOpen())
                    throw FileError("open", destinationPath, errno);
                if (::ftruncate(copy.get(), off_t(minimumSize)) != 0)
                    throw FileError("ftruncate", destinationPath, errno);
            }
            if (progress)
                progress(1.0);
            return size;
        }

        auto source = openForReading(sourcePath);
        auto header = QCOW2Header::parse(readAvailable(source, 0, QCOW2Header::headerBytes, sourcePath));
        uint64_t fileSize = measureFileSize(source, sourcePath);
        RawDestination destination(destinationPath);
        destination.setLength(std::max(header.virtualSize, minimumSize));

        uint64_t clusterSize = header.clusterSize();
        // Rounds up without the overflow that adding clusterSize - 1 could cause: 100,000 bytes in
        // 65,536-byte clusters give 1 + 1 = 2.
        uint64_t clusters = header.virtualSize / clusterSize + (header.virtualSize % clusterSize ? 1 : 0);
        // Entries are 8 bytes, so a 65,536-byte table holds 8,192 of them and covers 512 MiB of
        // the guest disk.
        uint64_t entriesPerTable = clusterSize / 8;
        // The L1 table is read whole; its size is bounded by the file it must fit in.
        auto l1
            = bigEndianUInt64Array(readExactly(source, header.l1TableOffset, uint64_t(header.l1Size) * 8, fileSize));
        ProgressThrottle throttle(progress);
        uint64_t firstCluster = 0;
        for (size_t i = 0; i < l1.size() && firstCluster < clusters; ++i) {
            uint64_t l2Offset = l1[i] & QCOW2Header::offsetMask;
            // No L2 table here: the clusters it would cover stay a hole, but the count still has
            // to advance past them.
            if (l2Offset == 0) {
                firstCluster += entriesPerTable;
                continue;
            }
            auto l2 = bigEndianUInt64Array(readExactly(source, l2Offset, clusterSize, fileSize));
            uint64_t cluster = firstCluster;
            for (size_t j = 0; j < l2.size() && cluster < clusters; ++j, ++cluster) {
                uint64_t guestOffset = cluster * clusterSize;
                // The last cluster may be partial: on a 100,000-byte disk with 65,536-byte
                // clusters, cluster 1 has 34,464 bytes.
                uint64_t length = std::min(clusterSize, header.virtualSize - guestOffset);
                auto location = header.clusterLocation(l2[j]);
                // A location that is neither Standard nor Compressed writes nothing and so reads
                // as zeros.
                if (auto* standard = std::get_if<QCOW2Header::Standard>(&location)) {
                    destination.write(guestOffset, readExactly(source, standard->offset, length, fileSize));
                } else if (auto* compressed = std::get_if<QCOW2Header::Compressed>(&location)) {
                    // Cuts the compressed range to the file's end: offset 900 and length 512 in a
                    // 1,000-byte file leave 100. The inner min keeps the subtraction from wrapping
                    // when the offset lies past the end.
                    uint64_t readLength = std::min<uint64_t>(
                        uint64_t(compressed->length), fileSize - std::min(fileSize, compressed->offset));
                    auto packed = readExactly(source, compressed->offset, readLength, fileSize);
                    auto bytes = Inflate::decompress(packed, int64_t(clusterSize));
                    if (bytes.size() < length)
                        throw DiskImageError::damaged("short compressed cluster");
                    destination.write(guestOffset, std::span<const uint8_t>(bytes).first(size_t(length)));
                }
            }
            firstCluster = cluster;
            // `clusters` can't be 0 here, as the loop wouldn't have been entered. Throwing leaves
            // `destination` unfinished, so its destructor removes the file.
            if (!throttle.report(double(std::min(clusters, firstCluster)) / double(clusters)))
                throw CancellationError();
        }
        destination.finish();
        throttle.finish();
        return header.virtualSize;
    }

    uint64_t convertSparse(const SparseDiskSource& source, const std::filesystem::path& destinationPath,
        uint64_t minimumSize, const ProgressFunction& progress)
    {
        RawDestination destination(destinationPath);
        uint64_t size = source.virtualSize();
        destination.setLength(std::max(size, minimumSize));
        ProgressThrottle throttle(progress);
        // The callback's false goes back to writeData; this flag carries the cancellation out to
        // the code after it.
        bool cancelled = false;
        source.writeData([&](uint64_t offset, std::span<const uint8_t> bytes) {
            // Data wholly past the guest's end is skipped. The test also keeps `size - offset`
            // from wrapping and `size` from being 0 in the division below.
            if (offset >= size)
                return true;
            // Cuts a block that crosses the end: at offset 900 of 1,000, a 200-byte block gives
            // its first 100.
            if (bytes.size() > size - offset)
                bytes = bytes.first(size_t(size - offset));
            destination.write(offset, bytes);
            if (!throttle.report(double(offset + bytes.size()) / double(size))) {
                cancelled = true;
                return false;
            }
            return true;
        });
        if (cancelled)
            throw CancellationError();
        destination.finish();
        throttle.finish();
        return size;
    }

    // The converters unlink a file already at `destination`, so it must not be the source's path.
    // ASIF throws before anything is touched.
    uint64_t convert(const std::filesystem::path& source, ForeignDiskFormat format,
        const std::filesystem::path& destination, uint64_t minimumSize, const ProgressFunction& progress)
    {
        switch (format) {
        case ForeignDiskFormat::vmdk:
            return convertSparse(VMDKImage(source), destination, minimumSize, progress);
        case ForeignDiskFormat::parallels:
            return convertSparse(ParallelsDisk::load(source), destination, minimumSize, progress);
        case ForeignDiskFormat::rawOrQCOW2:
            return convertQCOW2(source, destination, minimumSize, progress);
        case ForeignDiskFormat::asif:
            break;
        }
        throw DiskImageError::unsupportedFeature("the ASIF format");
    }

}

// Writes nothing. Gives the size the guest sees, except for ASIF, where it is the file's own
// length.
uint64_t virtualSize(ForeignDiskFormat format, const std::filesystem::path& path)
{
    switch (format) {
    case ForeignDiskFormat::vmdk:
        return VMDKImage(path).virtualSize();
    case ForeignDiskFormat::parallels:
        return ParallelsDisk::load(path).virtualSize();
    case ForeignDiskFormat::rawOrQCOW2: {
        auto file = openForReading(path);
        auto head = readAvailable(file, 0, QCOW2Header::headerBytes, path);
        closeQuietly(file);
        // The bytes already read serve both the magic test and the parse; without the magic, the
        // file counts as a raw disk.
        if (DiskImageFormats::hasQCOW2Magic(head))
            return QCOW2Header::parse(head).virtualSize;
        return fileSizeAttribute(path);
    }
    case ForeignDiskFormat::asif:
        return fileSizeAttribute(path);
    }
    return 0;
}

}
