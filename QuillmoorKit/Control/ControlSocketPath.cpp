#include "QuillmoorKit/Control/ControlSocketPath.h"

#include "Platform/Core/AppFolders.h"
#include "Platform/Core/FileIO.h"
#include "QuillmoorKit/Control/ControlSocketError.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace ControlSocketPath {

    std::filesystem::path resolve(const std::filesystem::path& base, uid_t uid)
    {
        std::filesystem::path path = base / "Quillmoor/Control" / "control.sock";
        if (path.string().size() <= maxLength)
            return path;
        return std::filesystem::path("/tmp/quillmoor-" + std::to_string(uid)) / "control.sock";
    }

    std::filesystem::path resolve()
    {
        return resolve(AppFolders::applicationSupport(), getuid());
    }

}

namespace ControlSocketDirectory {

    Verdict verdict(bool isDirectory, bool isSymbolicLink, uid_t owner, mode_t mode, uid_t expectedUser,
        bool parentWritableByOthers)
    {
        if (!isDirectory || isSymbolicLink || owner != expectedUser)
            return Verdict::unsafe;
        if ((mode & 077) == 0)
            return Verdict::safe;
        if (parentWritableByOthers)
            return Verdict::unsafe;
        return Verdict::tighten;
    }

    // mkdir -p with mode 0700 for every folder it makes.
    static void makeFolders(const std::filesystem::path& folder)
    {
        std::filesystem::path partial;
        for (const auto& component : folder) {
            partial /= component;
            if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
                throw FileError("mkdir", partial, errno);
        }
    }

    void prepare(const std::filesystem::path& folder, uid_t uid)
    {
        std::filesystem::path parent = folder.parent_path();
        struct stat info { };
        if (!parent.empty() && ::stat(parent.c_str(), &info) != 0 && errno == ENOENT)
            makeFolders(parent);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            throw ControlSocketError::system("mkdir", errno);
        if (::stat(parent.empty() ? "." : parent.c_str(), &info) != 0)
            throw ControlSocketError::system("stat", errno);
        bool parentWritableByOthers = (info.st_mode & S_IWOTH) != 0;
        if (::lstat(folder.c_str(), &info) != 0)
            throw ControlSocketError::system("lstat", errno);
        switch (verdict(
            S_ISDIR(info.st_mode), S_ISLNK(info.st_mode), info.st_uid, info.st_mode, uid, parentWritableByOthers)) {
        case Verdict::unsafe:
            throw ControlSocketError(ControlSocketErrorKind::unsafeLocation, folder.string());
        case Verdict::tighten:
            if (::chmod(folder.c_str(), 0700) != 0)
                throw ControlSocketError::system("chmod", errno);
            break;
        case Verdict::safe:
            break;
        }
    }

}

}
