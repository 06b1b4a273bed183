#include "QuillmoorKit/Engine/QEMUEngineLog.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace fs = std::filesystem;

namespace {

    std::optional<std::string> readTail(const fs::path& file, uint64_t length)
    {
        FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info { };
        if (!fd.isOpen() || ::fstat(fd.get(), &info) != 0)
            return std::nullopt;
        uint64_t size = uint64_t(info.st_size);
        uint64_t keep = std::min(size, length);
        std::string bytes(size_t(keep), '\0');
        for (uint64_t done = 0; done < keep;) {
            ssize_t n = ::pread(fd.get(), bytes.data() + done, size_t(keep - done), off_t(size - keep + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return std::nullopt;
            done += uint64_t(n);
        }
        return bytes;
    }

}

fs::path QEMUEngineLog::previousURL(const fs::path& log)
{
    return log.parent_path() / QEMUBundleFile::previousLog;
}

void QEMUEngineLog::rotate(const fs::path& log)
{
    // Only a log of our own making moves; a link in its place is left for the opening to refuse.
    struct stat info { };
    if (::lstat(log.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 1)
        return;
    fs::path previous = previousURL(log);
    std::error_code ignored;
    fs::remove(previous, ignored);
    if (uint64_t(info.st_size) > previousLimit) {
        // Only the newest bytes are read, however large the log grew.
        if (auto tail = readTail(log, previousLimit)) {
            try {
                FileIO::writeAtomically(previous, *tail, 0600);
            } catch (const Error&) {
            }
            fs::remove(log, ignored);
            return;
        }
        // Unreadable: move it whole instead.
    }
    fs::rename(log, previous, ignored);
}

FileDescriptor QEMUEngineLog::openForWriting(const fs::path& log)
{
    // Appending, so that every engine program's lines land whole at the end. Never through a link,
    // which a package from outside may hold under this name.
    FileDescriptor fd(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.isOpen())
        throw FileError("open", log, errno);
    return fd;
}

std::optional<uint64_t> QEMUInstallerBoot::allocatedBytes(const fs::path& file)
{
    struct stat info { };
    if (::stat(file.c_str(), &info) != 0)
        return std::nullopt;
    return uint64_t(info.st_blocks) * 512;
}

bool QEMUInstallerBoot::shouldPressKeys(const QEMUMachineConfig& config, std::optional<uint64_t> allocatedBytes)
{
    return config.guest == GuestOS::windows && config.installMedia && allocatedBytes && *allocatedBytes < emptyDiskLimit
        && config.bootInstallerFirst.value_or(true);
}

std::vector<double> QEMUInstallerBoot::keyPressDelays(bool emulated)
{
    return std::vector<double>(emulated ? 45 : 15, 1.0);
}

}
