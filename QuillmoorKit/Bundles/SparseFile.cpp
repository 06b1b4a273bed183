/*
 * Copies and measures files by the data ranges the file system reports, so that holes cost neither
 * reading nor disk space. dataRanges finds the ranges, walkChunks reads them in pieces, and
 * copyDataRanges writes the pieces holding a non-zero byte into a destination that copy has
 * already set to full length, where everything unwritten reads as zero. The functions working on
 * descriptors throw errors with an empty path, which copy fills in. A separate recursive walk over
 * folders adds up the space taken on disk.
 */
#include "QuillmoorKit/Bundles/SparseFile.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Core/FileSystem.h"
#include "QuillmoorKit/Bundles/FileClonerError.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace qm::SparseFile {

namespace fs = std::filesystem;

std::optional<int64_t> fileSize(const fs::path& path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return int64_t(info.st_size);
}

// Alternates between the next data and the next hole. In a file of 12288 bytes with data in the
// middle 4096 only, the seeks give 4096 and 8192, the range { 4096, 8192 } is stored, and the next
// search fails with ENXIO. The descriptor's offset is left at 0, not where it was before.
std::vector<DataRange> dataRanges(int fd, int64_t size)
{
    std::vector<DataRange> ranges;
    int64_t offset = 0;
    while (offset < size) {
        off_t dataStart = ::lseek(fd, offset, SEEK_DATA);
        if (dataStart < 0) {
            // ENXIO means that no data follows. After any other failure the rest counts as data:
            // more to read, but nothing is left out.
            if (errno != ENXIO)
                ranges.push_back({ offset, size });
            break;
        }
        if (dataStart >= size)
            break;
        off_t holeStart = ::lseek(fd, dataStart, SEEK_HOLE);
        if (holeStart < 0 || holeStart > size)
            holeStart = size;
        // The end lies past dataStart in either case, so each turn advances the offset and the
        // loop ends.
        int64_t end = holeStart > dataStart ? holeStart : size;
        ranges.push_back({ dataStart, end });
        offset = end;
    }
    ::lseek(fd, 0, SEEK_SET);
    return ranges;
}

int64_t dataSize(const fs::path& path)
{
    auto size = fileSize(path);
    if (!size || *size <= 0)
        return 0;
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // Without a descriptor the holes can't be found, so the full length stands in as an upper
    // bound.
    if (!fd.isOpen())
        return *size;
    int64_t total = 0;
    for (auto range : dataRanges(fd.get(), *size))
        total += range.length();
    return total;
}

bool isAllZero(std::span<const uint8_t> bytes)
{
    size_t i = 0;
    // Eight bytes at a time, through memcpy because the span may start at any alignment. Of 20
    // bytes, two words are tested here and the last 4 below. An empty span counts as all zero.
    for (; i + 8 <= bytes.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        if (word)
            return false;
    }
    for (; i < bytes.size(); ++i)
        if (bytes[i])
            return false;
    return true;
}

// A source that ends early has shrunk under the copy; its missing bytes must not turn into zeros
// in a copy reported as whole.
std::span<const uint8_t> readChunk(int fd, int64_t offset, std::span<uint8_t> into)
{
    // pread may give fewer bytes than asked, so the loop goes on until the span is full. It leaves
    // the descriptor's own offset alone.
    size_t filled = 0;
    while (filled < into.size()) {
        ssize_t n = ::pread(fd, into.data() + filled, into.size() - filled, off_t(offset) + off_t(filled));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw FileError("read", {}, errno);
        }
        if (n == 0)
            throw FileClonerError::posix("copy", {}, ENODATA);
        filled += size_t(n);
    }
    return into;
}

namespace {

    std::span<const uint8_t> readChunk(int fd, int64_t offset, int64_t length, std::vector<uint8_t>& buffer)
    {
        // The result points into this buffer, so it holds only until the next chunk is read.
        buffer.resize(size_t(length));
        return SparseFile::readChunk(fd, offset, std::span<uint8_t>(buffer));
    }

    // Every chunk of the data ranges, all-zero ones too.
    template <typename Body> void walkChunks(int fd, int64_t size, int64_t chunk, Body body)
    {
        std::vector<uint8_t> buffer;
        for (auto range : dataRanges(fd, size)) {
            // A range of 2.5 MiB walked with a chunk of 1 MiB gives pieces of 1, 1 and 0.5 MiB.
            // The chunk must be above zero, or the position would not advance.
            for (int64_t position = range.lower; position < range.upper;) {
                auto bytes = readChunk(fd, position, std::min(range.upper - position, chunk), buffer);
                if (!body(position, bytes))
                    throw FileClonerError::cancelled();
                position += int64_t(bytes.size());
            }
        }
    }

}

void forEachDataChunk(
    int fd, int64_t size, int64_t chunk, const std::function<bool(int64_t, std::span<const uint8_t>)>& body)
{
    // A zero chunk counts as accepted without reaching the body, so the body can't cancel while
    // only zeros go by.
    walkChunks(fd, size, chunk,
        [&](int64_t offset, std::span<const uint8_t> bytes) { return isAllZero(bytes) || body(offset, bytes); });
}

void writeChunk(int64_t offset, std::span<const uint8_t> bytes, int destination)
{
    // pwrite may take only a part, so the rest is written from where it stopped.
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n
            = ::pwrite(destination, bytes.data() + written, bytes.size() - written, off_t(offset) + off_t(written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw FileError("write", {}, errno);
        }
        written += size_t(n);
    }
}

void copyDataRanges(int source, int64_t size, int64_t chunk, int destination, const CopyProgress& progress)
{
    // Progress counts the data walked, zero chunks too, not the offset reached: across a sparse
    // disk's holes the offset leaps while no work is done.
    int64_t walked = 0;
    walkChunks(source, size, chunk, [&](int64_t offset, std::span<const uint8_t> bytes) {
        // A skipped chunk reads as zeros only if the destination held nothing there before and is
        // long enough. copy sees to both; another caller has to do the same.
        if (!isAllZero(bytes))
            writeChunk(offset, bytes, destination);
        walked += int64_t(bytes.size());
        return !progress || progress(walked);
    });
}

void copy(const fs::path& source, const fs::path& destination, const CopyProgress& progress)
{
    struct stat existing { };
    // lstat also finds a link whose target is missing. An item that appears after this test is
    // caught by O_EXCL below.
    if (::lstat(destination.c_str(), &existing) == 0)
        throw FileClonerError::posix("copy", destination.string(), EEXIST);
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.isOpen())
        throw FileError("open", source, errno);
    struct stat info { };
    // Size and mode come from the open descriptor, so they belong to the file being read even if
    // its path is replaced meanwhile.
    bool hasMode = ::fstat(in.get(), &info) == 0;
    int64_t size = hasMode ? int64_t(info.st_size) : fileSize(source).value_or(0);

    FileDescriptor out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!out.isOpen())
        throw FileClonerError::posix("create", destination.string(), errno);
    try {
        // The full length comes first: zeros and holes at the end are not written, so without this
        // the copy would stop at its last non-zero chunk.
        if (::ftruncate(out.get(), size) != 0)
            throw FileError("ftruncate", destination, errno);
        copyDataRanges(in.get(), size, chunkSize, out.get(), progress);
    } catch (const FileClonerError& error) {
        out.reset();
        ::unlink(destination.c_str());
        // A read that ended early knows no path and gets the source's here; a cancellation passes
        // on unchanged.
        if (error.kind() == FileClonerError::Kind::posix && error.path().empty())
            throw FileClonerError::posix(error.operation(), source.string(), error.code());
        throw;
    } catch (const FileError& error) {
        out.reset();
        ::unlink(destination.c_str());
        // Without a path, the name of the call tells the side: a failed write belongs to the
        // destination, the rest to the source.
        if (error.path().empty())
            throw FileError(error.call(), error.call() == "write" ? destination : source, error.code());
        throw;
    }
    // Set on the descriptor after creation, so the umask doesn't narrow it. The mask drops the
    // file type and keeps the permission, setuid, setgid and sticky bits.
    if (hasMode)
        ::fchmod(out.get(), info.st_mode & 07777);
}

std::optional<int64_t> privateSize(const fs::path& path)
{
    return FileSystem::unsharedBytes(path);
}

bool volumeSharesBlocks(const fs::path& path)
{
    constexpr long btrfsMagic = 0x9123683E;
    constexpr long xfsMagic = 0x58465342;
    struct statfs info { };
    // A volume that can't be asked counts as not sharing, and measuring then goes by allocated
    // blocks.
    if (::statfs(path.c_str(), &info) != 0)
        return false;
    return long(info.f_type) == btrfsMagic || long(info.f_type) == xfsMagic;
}

namespace {

    // A regular file's bytes: on a volume that shares blocks, those it shares with no clone, so a
    // fresh clone measures close to nothing; elsewhere (and where the volume can't tell) its blocks.
    int64_t measure(const fs::path& file, const struct stat& info, bool shares)
    {
        if (shares)
            if (auto unshared = privateSize(file))
                return *unshared;
        // st_blocks counts units of 512 bytes whatever the file system's block size: 8 of them are
        // 4096 bytes.
        return int64_t(info.st_blocks) * 512;
    }

    // The regular files under an open folder, links not followed; takes the descriptor. Each name is
    // looked up in its own folder: a launch measures a library's worth of packages.
    void allocatedUnder(int folder, const fs::path& base, std::string& relative, bool shares,
        std::set<std::pair<dev_t, ino_t>>& seen, const std::function<void(std::string_view, int64_t)>& visit)
    {
        DIR* directory = ::fdopendir(folder);
        // When fdopendir succeeds, closedir closes the descriptor too; only this failure leaves it
        // to be closed by hand.
        if (!directory) {
            ::close(folder);
            return;
        }
        while (const dirent* entry = ::readdir(directory)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            struct stat info { };
            if (::fstatat(::dirfd(directory), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            // One string serves the whole recursion: a name is appended and cut off again
            // afterwards. From "Snapshots/A", going back to length 9 leaves "Snapshots".
            auto length = relative.size();
            relative.append(length ? "/" : "").append(name);
            if (S_ISREG(info.st_mode)) {
                // Only files with several names enter the set, by device and inode; the second
                // name met is then left out.
                if (info.st_nlink < 2 || seen.insert({ info.st_dev, info.st_ino }).second)
                    visit(relative, measure(base / relative, info, shares));
            } else if (S_ISDIR(info.st_mode)) {
                // If the folder was replaced by a link since it was looked at, O_NOFOLLOW makes
                // this fail and the entry is passed over.
                int inner
                    = ::openat(::dirfd(directory), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (inner >= 0)
                    allocatedUnder(inner, base, relative, shares, seen, visit);
            }
            relative.resize(length);
        }
        ::closedir(directory);
    }

}

void forEachAllocated(const fs::path& folder, const std::function<void(std::string_view, int64_t)>& visit)
{
    int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return;
    std::string relative;
    std::set<std::pair<dev_t, ino_t>> seen;
    allocatedUnder(descriptor, folder, relative, false, seen, visit);
}

int64_t allocatedSize(const fs::path& path)
{
    struct stat info { };
    if (::lstat(path.c_str(), &info) != 0)
        return 0;
    // Asked once, for the path given; the answer is used for everything below it.
    bool shares = volumeSharesBlocks(path);
    // A link or another special item given as the path occupies 0 by this measure.
    if (!S_ISDIR(info.st_mode))
        return S_ISREG(info.st_mode) ? measure(path, info, shares) : 0;
    int descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return 0;
    int64_t total = 0;
    std::string relative;
    std::set<std::pair<dev_t, ino_t>> seen;
    allocatedUnder(descriptor, path, relative, shares, seen, [&](std::string_view, int64_t bytes) { total += bytes; });
    return total;
}

}
