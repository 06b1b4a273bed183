#pragma once

#include "Platform/Core/Error.h"

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace qm {

// A failed system call on a file: "<call> failed: <strerror>." with the errno kept for callers.
class FileError : public Error {
public:
    FileError(std::string call, std::filesystem::path path, int code);
    // The same failure told in words of its own.
    FileError(std::string call, std::filesystem::path path, int code, std::string text);
    const std::string& call() const noexcept { return m_call; }
    const std::filesystem::path& path() const noexcept { return m_path; }
    int code() const noexcept { return m_code; }

private:
    std::string m_call;
    std::filesystem::path m_path;
    int m_code;
};

namespace FileIO {

    // Replaces `path` atomically: the bytes go to a temporary file in the same folder, which is
    // flushed to disk and renamed over the target, and the folder is flushed. Readers see the old
    // file or the new one, never a mixture.
    void writeAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

    // Flushes a folder's entries (after a rename or create) to disk.
    void syncFolder(const std::filesystem::path& folder);

    // The whole file. Fails with FileError; refuses files larger than maxBytes, and anything but a
    // regular file (a FIFO, a device, a socket) without waiting on it.
    std::string read(const std::filesystem::path& path, size_t maxBytes = size_t(1) << 30);
    // The same, for a file the caller has just looked at (`looked`, from stat): it is opened only
    // when that was a regular file, without looking again. A relative path is taken from the
    // folder descriptor `folder`.
    std::string read(const std::filesystem::path& path, const struct stat& looked, size_t maxBytes = size_t(1) << 30,
        int folder = AT_FDCWD);

}

// Owns a file descriptor and closes it.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) noexcept
        : m_fd(fd)
    {
    }
    FileDescriptor(FileDescriptor&& other) noexcept
        : m_fd(other.release())
    {
    }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    int get() const noexcept { return m_fd; }
    bool isOpen() const noexcept { return m_fd >= 0; }
    int release() noexcept
    {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1) noexcept;

private:
    int m_fd = -1;
};

}
