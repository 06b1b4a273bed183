#include "Platform/Core/InstanceLock.h"

#include "Platform/Core/AppFolders.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <system_error>

namespace qm {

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
    // Never follow a link planted in the folder: the lock file is ours alone.
    FileDescriptor fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.isOpen())
        return nullptr;
    int result;
    do
        result = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result != 0)
        return nullptr;
    return std::unique_ptr<InstanceLock>(new InstanceLock(file, std::move(fd)));
}

}
