#include "Platform/Core/FileSystem.h"

#include "Platform/Core/FileIO.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qm::FileSystem {

bool cloneFile(const std::filesystem::path& source, const std::filesystem::path& destination)
{
    struct stat info { };
    if (::lstat(source.c_str(), &info) != 0)
        throw FileError("clone", source, errno);
    if (S_ISLNK(info.st_mode)) {
        std::error_code error;
        auto target = std::filesystem::read_symlink(source, error);
        if (error)
            throw FileError("clone", source, error.value());
        if (::symlink(target.c_str(), destination.c_str()) != 0)
            throw FileError("clone", source, errno);
        return true;
    }
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in.isOpen())
        throw FileError("clone", source, errno);
    FileDescriptor out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777));
    if (!out.isOpen())
        throw FileError("clone", source, errno);
    if (::ioctl(out.get(), FICLONE, in.get()) == 0) {
        ::fchmod(out.get(), info.st_mode & 07777);
        return true;
    }
    int code = errno;
    out.reset();
    ::unlink(destination.c_str());
    if (code == EOPNOTSUPP || code == EXDEV || code == EINVAL || code == ENOTTY || code == ENOSYS)
        return false;
    throw FileError("clone", source, code);
}

std::optional<bool> supportsCloning(const std::filesystem::path& folder)
{
    auto scratch = [&folder] { return FileDescriptor(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)); };
    FileDescriptor source = scratch();
    if (!source.isOpen())
        return std::nullopt;
    static constexpr char probe[] = "probe";
    if (::write(source.get(), probe, sizeof probe) != ssize_t(sizeof probe))
        return std::nullopt;
    FileDescriptor destination = scratch();
    if (!destination.isOpen())
        return std::nullopt;
    return ::ioctl(destination.get(), FICLONE, source.get()) == 0;
}

void exchange(const std::filesystem::path& first, const std::filesystem::path& second)
{
    if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) != 0)
        throw FileError("swap", second, errno);
}

void renameNoReplace(const std::filesystem::path& source, const std::filesystem::path& destination)
{
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0)
        return;
    int code = errno;
    // File systems without renameat2 flags: check, then rename (racy, but nothing better exists there).
    if (code == EINVAL || code == ENOSYS) {
        struct stat info { };
        if (::lstat(destination.c_str(), &info) == 0)
            throw FileError("move", destination, EEXIST);
        if (::rename(source.c_str(), destination.c_str()) == 0)
            return;
        code = errno;
    }
    throw FileError(
        "move", code == EEXIST || code == ENOTEMPTY ? destination : source, code == ENOTEMPTY ? EEXIST : code);
}

std::optional<int64_t> unsharedBytes(const std::filesystem::path& file)
{
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.isOpen())
        return std::nullopt;
    constexpr unsigned batch = 256;
    std::vector<uint8_t> buffer(sizeof(fiemap) + batch * sizeof(fiemap_extent));
    auto* map = reinterpret_cast<fiemap*>(buffer.data());
    int64_t total = 0;
    uint64_t start = 0;
    for (;;) {
        std::fill(buffer.begin(), buffer.end(), 0);
        map->fm_start = start;
        map->fm_length = FIEMAP_MAX_OFFSET - start;
        map->fm_extent_count = batch;
        if (::ioctl(fd.get(), FS_IOC_FIEMAP, map) != 0)
            return std::nullopt;
        if (map->fm_mapped_extents == 0)
            return total;
        bool last = false;
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            const auto& extent = map->fm_extents[i];
            if (!(extent.fe_flags & FIEMAP_EXTENT_SHARED))
                total += int64_t(extent.fe_length);
            start = extent.fe_logical + extent.fe_length;
            last = last || (extent.fe_flags & FIEMAP_EXTENT_LAST);
        }
        if (last)
            return total;
    }
}

void punchHole(int fd, int64_t offset, int64_t length)
{
    if (::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, length) != 0)
        throw FileError("fallocate", {}, errno);
}

}
