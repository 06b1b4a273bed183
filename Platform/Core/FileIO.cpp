#include "Platform/Core/FileIO.h"

#include "Platform/Core/UUID.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

FileError::FileError(std::string call, std::filesystem::path path, int code)
    : FileError(call, std::move(path), code, call + " failed: " + std::strerror(code) + ".")
{
}

FileError::FileError(std::string call, std::filesystem::path path, int code, std::string text)
    : Error(std::move(text))
    , m_call(std::move(call))
    , m_path(std::move(path))
    , m_code(code)
{
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other)
        reset(other.release());
    return *this;
}

FileDescriptor::~FileDescriptor()
{
    reset();
}

void FileDescriptor::reset(int fd) noexcept
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

namespace FileIO {

    static void writeAll(int fd, std::string_view bytes, const std::filesystem::path& path)
    {
        while (!bytes.empty()) {
            ssize_t n = ::write(fd, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw FileError("write", path, errno);
            }
            bytes.remove_prefix(size_t(n));
        }
    }

    void writeAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode)
    {
        auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
        auto temporary = folder / ("." + path.filename().string() + "." + UUID::random().text() + ".tmp");
        FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (!fd.isOpen())
            throw FileError("open", temporary, errno);
        try {
            writeAll(fd.get(), bytes, temporary);
            // O_CREAT's mode is filtered by the umask; the caller's mode is what they asked for.
            if (::fchmod(fd.get(), mode) != 0)
                throw FileError("fchmod", temporary, errno);
            if (::fsync(fd.get()) != 0)
                throw FileError("fsync", temporary, errno);
            fd.reset();
            if (::rename(temporary.c_str(), path.c_str()) != 0)
                throw FileError("rename", path, errno);
        } catch (...) {
            fd.reset();
            ::unlink(temporary.c_str());
            throw;
        }
        syncFolder(folder);
    }

    void syncFolder(const std::filesystem::path& folder)
    {
        FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd.isOpen())
            throw FileError("open", folder, errno);
        // Some file systems cannot sync a folder; the rename itself has still happened.
        if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS)
            throw FileError("fsync", folder, errno);
    }

    static void requireRegular(const struct stat& info, const std::filesystem::path& path)
    {
        if (S_ISDIR(info.st_mode))
            throw FileError("read", path, EISDIR);
        if (!S_ISREG(info.st_mode))
            throw FileError(
                "read", path, EINVAL, "read failed: " + path.filename().string() + " isn't a regular file.");
    }

    std::string read(const std::filesystem::path& path, size_t maxBytes)
    {
        struct stat before { };
        if (::stat(path.c_str(), &before) != 0)
            throw FileError("open", path, errno);
        return read(path, before, maxBytes);
    }

    std::string read(const std::filesystem::path& path, const struct stat& looked, size_t maxBytes, int folder)
    {
        // Looked at before it is opened: opening a device can do something, and a FIFO's open or
        // read waits for a writer. O_NONBLOCK covers what is swapped in between the two.
        requireRegular(looked, path);
        FileDescriptor fd(::openat(folder, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (!fd.isOpen())
            throw FileError("open", path, errno);
        struct stat info { };
        if (::fstat(fd.get(), &info) != 0)
            throw FileError("fstat", path, errno);
        requireRegular(info, path);
        if (size_t(info.st_size) > maxBytes)
            throw FileError("read", path, EFBIG);
        // Read in place, with a byte to spare so that the end of a file that kept its size shows in
        // the next read; one that grows gets more room, up to one byte past the limit.
        const size_t limit = maxBytes < SIZE_MAX ? maxBytes + 1 : maxBytes;
        std::string bytes(size_t(info.st_size) + 1, '\0');
        size_t used = 0;
        bool blocking = false;
        for (;;) {
            if (used == bytes.size()) {
                if (used >= limit)
                    throw FileError("read", path, EFBIG);
                bytes.resize(std::min(std::max(used * 2, size_t(4096)), limit));
            }
            ssize_t n = ::read(fd.get(), bytes.data() + used, bytes.size() - used);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                // Reads of a regular file ignore O_NONBLOCK on local volumes; a volume that heeds
                // it is read blocking, as a regular file may be. (O_NONBLOCK is the one status
                // flag it was opened with.)
                if (errno == EAGAIN && !blocking) {
                    if (::fcntl(fd.get(), F_SETFL, 0) != 0)
                        throw FileError("fcntl", path, errno);
                    blocking = true;
                    continue;
                }
                throw FileError("read", path, errno);
            }
            if (n == 0)
                break;
            used += size_t(n);
        }
        if (used > maxBytes)
            throw FileError("read", path, EFBIG);
        bytes.resize(used);
        return bytes;
    }

}

}
