/*
 * Opens and reads disk files for the image readers and decodes their integers. Both openers go
 * through openChecked, which refuses unwanted file types before a byte is read. Reads use pread
 * with explicit offsets, so they don't depend on the file position; readExactly adds range checks
 * on top of readAvailable. The single-integer decoders don't check their range, so callers pass an
 * `at` with enough bytes from there on.
 */
#include "QuillmoorKit/DiskImages/DiskFileAccess.h"

#include "QuillmoorKit/DiskImages/DiskImageError.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace {

    FileDescriptor openChecked(const std::filesystem::path& path, int flags, bool allowBlockDevice)
    {
        // O_NONBLOCK keeps the open itself from waiting on a FIFO; it changes nothing for files.
        FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags));
        if (!file.isOpen())
            throw FileError("open", path, errno);
        struct stat info { };
        // Asks the open descriptor, not the path, so the checks apply to the very file that will
        // be read.
        if (::fstat(file.get(), &info) != 0)
            throw FileError("fstat", path, errno);
        if (S_ISDIR(info.st_mode))
            throw FileError("open", path, EISDIR);
        if (!S_ISREG(info.st_mode) && !(allowBlockDevice && S_ISBLK(info.st_mode)))
            throw FileError("open", path, EINVAL);
        // Later reads should block as usual, so the flag is cleared once the type is known; a
        // failure here is ignored.
        int current = ::fcntl(file.get(), F_GETFL);
        if (current >= 0)
            ::fcntl(file.get(), F_SETFL, current & ~O_NONBLOCK);
        return file;
    }

}

FileDescriptor openForReading(const std::filesystem::path& path)
{
    return openChecked(path, 0, true);
}

FileDescriptor openRegularFileForReading(const std::filesystem::path& path)
{
    return openChecked(path, O_NOFOLLOW, false);
}

void closeQuietly(FileDescriptor& file) noexcept
{
    file.reset();
}

uint64_t measureFileSize(const FileDescriptor& file, const std::filesystem::path& path)
{
    // Seeking also gives a block device's size, which st_size doesn't. The moved position doesn't
    // matter to pread.
    off_t end = ::lseek(file.get(), 0, SEEK_END);
    if (end < 0)
        throw FileError("lseek", path, errno);
    return uint64_t(end);
}

std::vector<uint8_t> readAvailable(
    const FileDescriptor& file, uint64_t offset, size_t count, const std::filesystem::path& path)
{
    std::vector<uint8_t> bytes(count);
    size_t done = 0;
    while (done < count) {
        // Past this point the offset doesn't fit in off_t; what was read so far is returned.
        if (offset + done > uint64_t(std::numeric_limits<off_t>::max()))
            break;
        ssize_t n = ::pread(file.get(), bytes.data() + done, count - done, off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw FileError("read", path, errno);
        }
        if (n == 0)
            break;
        done += size_t(n);
    }
    bytes.resize(done);
    return bytes;
}

std::vector<uint8_t> readExactly(const FileDescriptor& file, uint64_t offset, uint64_t count, uint64_t fileSize)
{
    if (count == 0)
        return {};
    // Subtracting avoids overflow in offset + count: with a 100-byte file, offset 90 and count 20,
    // 20 > 10 is refused. It also bounds the buffer that readAvailable allocates by the file's
    // size.
    if (offset > fileSize || count > fileSize - offset)
        throw DiskImageError::damaged("offset past end");
    auto bytes = readAvailable(file, offset, size_t(count));
    if (bytes.size() < count)
        throw DiskImageError::damaged("short read");
    return bytes;
}

uint32_t bigEndianUInt32(std::span<const uint8_t> b, size_t at)
{
    // Widened before the shift, as a byte promoted to int could shift into the sign bit. Bytes 12
    // 34 56 78 (hex) give 0x12345678.
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | uint32_t(b[at + 3]);
}

uint64_t bigEndianUInt64(std::span<const uint8_t> b, size_t at)
{
    return uint64_t(bigEndianUInt32(b, at)) << 32 | bigEndianUInt32(b, at + 4);
}

std::vector<uint64_t> bigEndianUInt64Array(std::span<const uint8_t> data)
{
    // Whole words only: 20 bytes give 2 words, and the last 4 bytes are ignored.
    std::vector<uint64_t> words(data.size() / 8);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = bigEndianUInt64(data, i * 8);
    return words;
}

uint16_t littleEndianUInt16(std::span<const uint8_t> b, size_t at)
{
    // The lowest byte comes first: 34 12 (hex) gives 0x1234.
    return uint16_t(b[at] | b[at + 1] << 8);
}

uint32_t littleEndianUInt32(std::span<const uint8_t> b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

uint64_t littleEndianUInt64(std::span<const uint8_t> b, size_t at)
{
    return uint64_t(littleEndianUInt32(b, at)) | uint64_t(littleEndianUInt32(b, at + 4)) << 32;
}

std::vector<uint32_t> littleEndianUInt32Array(std::span<const uint8_t> data)
{
    std::vector<uint32_t> words(data.size() / 4);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = littleEndianUInt32(data, i * 4);
    return words;
}

}
