#include "QuillmoorKit/Control/ControlSocketPath.h"

#include "Platform/Core/AppFolders.h"
#include "Platform/Core/FileIO.h"
#include "QuillmoorKit/Control/ControlSocketError.h"

#include <cerrno>
#include <optional>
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

    static std::optional<std::filesystem::path> unenterable(const std::filesystem::path& folder)
    {
        std::filesystem::path partial;
        for (const auto& component : folder) {
            partial /= component;
            if (::access(partial.c_str(), X_OK) != 0 && errno == EACCES)
                return partial;
        }
        return std::nullopt;
    }

    static ControlSocketError refusal(const std::filesystem::path& closed, const std::filesystem::path& folder)
    {
        // Only Quillmoor's own folders, the socket's and the data folder that holds it, come with a
        // command that takes them back: one above them isn't ours to take.
        bool ours = closed == folder
            || (folder.filename() == "Control" && closed == folder.parent_path() && closed.filename() == "Quillmoor");
        return ControlSocketError(
            ours ? ControlSocketErrorKind::noEntry : ControlSocketErrorKind::noEntryAbove, closed.string());
    }

    ControlSocketError entryRefusal(const std::filesystem::path& folder)
    {
        return refusal(unenterable(folder).value_or(folder), folder);
    }

    static ControlSocketError failure(const char* call, int code, const std::filesystem::path& folder)
    {
        if (code == EACCES)
            if (auto closed = unenterable(folder))
                return refusal(*closed, folder);
        return ControlSocketError::system(call, code);
    }

    void prepare(const std::filesystem::path& folder, uid_t uid)
    {
        std::filesystem::path parent = folder.parent_path();
        struct stat info { };
        if (!parent.empty() && ::stat(parent.c_str(), &info) != 0 && errno == ENOENT)
            makeFolders(parent);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            throw failure("mkdir", errno, folder);
        if (::stat(parent.empty() ? "." : parent.c_str(), &info) != 0)
            throw failure("stat", errno, folder);
        bool parentWritableByOthers = (info.st_mode & S_IWOTH) != 0;
        if (::lstat(folder.c_str(), &info) != 0)
            throw failure("lstat", errno, folder);
        switch (verdict(
            S_ISDIR(info.st_mode), S_ISLNK(info.st_mode), info.st_uid, info.st_mode, uid, parentWritableByOthers)) {
        case Verdict::unsafe:
            // Another account's folder that this one can't enter is private, only not ours: refused
            // as the tool's client refuses it.
            if (S_ISDIR(info.st_mode) && info.st_uid != uid && ::access(folder.c_str(), X_OK) != 0 && errno == EACCES)
                throw refusal(folder, folder);
            throw ControlSocketError(ControlSocketErrorKind::unsafeLocation, folder.string());
        case Verdict::tighten:
            if (::chmod(folder.c_str(), 0700) != 0)
                throw ControlSocketError::system("chmod", errno);
            break;
        case Verdict::safe:
            break;
        }
        // A folder of ours that we took the way in from (mode 0 left by a script) holds no socket either.
        if (::access(folder.c_str(), W_OK | X_OK) != 0 && errno == EACCES)
            throw refusal(folder, folder);
    }

}

}
