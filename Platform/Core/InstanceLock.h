#pragma once

#include "Platform/Core/FileIO.h"

#include <filesystem>
#include <memory>

namespace qm {

// This user's one running instance of the application: an exclusive lock on a file in the
// runtime folder, held for the life of the object and released by the system if the process
// dies. Work that must not run twice at once for one user (wiping throw-away copies, sweeping
// staging folders) runs only while it is held. Held as a flock lock (the kind util-linux's flock
// and earlier launches see) and as an open-file-description lock on the same file, which others
// can ask about without taking it.
class InstanceLock {
public:
    // The lock, or none when another process holds it or the file can't be opened. A link or
    // anything but a plain file of this user's at the file's name is replaced, never followed.
    static std::unique_ptr<InstanceLock> acquire(const std::filesystem::path& file = defaultFile());
    // Whether a process (this one included) holds the lock on `file`; asking never takes it, so a
    // launch at the same moment can't lose the lock to the question.
    static bool isHeld(const std::filesystem::path& file = defaultFile());
    // "$XDG_RUNTIME_DIR/Quillmoor/instance.lock", else the same name in the user's cache folder.
    static std::filesystem::path defaultFile();

    const std::filesystem::path& file() const { return m_file; }
    // Leaves the lock to the end of the process: the system lets it go only once every thread of
    // the process has stopped, whatever is still at work as it exits. Destroying the object then
    // keeps it.
    void holdUntilExit() noexcept { m_fd.release(); }

private:
    InstanceLock(std::filesystem::path file, FileDescriptor fd)
        : m_file(std::move(file))
        , m_fd(std::move(fd))
    {
    }
    std::filesystem::path m_file;
    FileDescriptor m_fd;
};

}
