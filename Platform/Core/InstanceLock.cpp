#include "Platform/Core/InstanceLock.h"

#include "Platform/Core/AppFolders.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace qm {

namespace {

    // Only a plain file of ours is the lock; a link or anything else planted at its name is not.
    bool isOurs(const struct stat& info)
    {
        return S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
    }

    int flockRetrying(int fd, int operation)
    {
        int result;
        do
            result = ::flock(fd, operation);
        while (result != 0 && errno == EINTR);
        return result;
    }

    struct flock wholeFile(short type)
    {
        struct flock lock { };
        lock.l_type = type;
        lock.l_whence = SEEK_SET;
        return lock;
    }

    // The lock file when what stands at its name is ours (or nothing does yet), else none.
    FileDescriptor openIfOurs(const std::filesystem::path& file)
    {
        struct stat info { };
        if (::lstat(file.c_str(), &info) == 0 && !isOurs(info))
            return {};
        // O_NONBLOCK so that a FIFO swapped in meanwhile can't hang us; fstat below rejects it.
        FileDescriptor fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
        if (fd.isOpen() && (::fstat(fd.get(), &info) != 0 || !isOurs(info)))
            fd.reset();
        return fd;
    }

    // Removes what was planted at the lock's name and makes the file afresh. Launches doing this
    // at once take turns on the folder, so none removes a lock file another has just made.
    FileDescriptor replacePlanted(const std::filesystem::path& file)
    {
        auto parent = file.parent_path();
        FileDescriptor folder(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder.isOpen() || flockRetrying(folder.get(), LOCK_EX) != 0)
            return {};
        struct stat info { };
        if (::lstat(file.c_str(), &info) == 0 && !isOurs(info) && ::unlink(file.c_str()) != 0)
            return {};
        return openIfOurs(file);
    }

}

std::filesystem::path InstanceLock::defaultFile()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        return std::filesystem::path(runtime) / "Quillmoor" / "instance.lock";
    return AppFolders::quillmoorCaches() / "instance.lock";
}

std::unique_ptr<InstanceLock> InstanceLock::acquire(const std::filesystem::path& file)
{
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    FileDescriptor fd = openIfOurs(file);
    if (!fd.isOpen())
        fd = replacePlanted(file);
    if (!fd.isOpen() || flockRetrying(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return nullptr;
    // Holding the flock lock, nobody else can be taking this one.
    auto lock = wholeFile(F_WRLCK);
    if (::fcntl(fd.get(), F_OFD_SETLK, &lock) != 0)
        return nullptr;
    return std::unique_ptr<InstanceLock>(new InstanceLock(file, std::move(fd)));
}

bool InstanceLock::isHeld(const std::filesystem::path& file)
{
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat info { };
    if (!fd.isOpen() || ::fstat(fd.get(), &info) != 0 || !isOurs(info))
        return false;
    auto lock = wholeFile(F_WRLCK);
    return ::fcntl(fd.get(), F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

}
