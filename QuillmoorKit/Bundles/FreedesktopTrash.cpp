/*
 * Moves an item to the Trash by renaming it, which works only within one volume, so the Trash is
 * chosen by device: the home Trash if it matches, else a per-user folder at the top of the item's
 * mount. moveToTrash prepares that folder, reserves a free name by creating the info record, then
 * renames the item to that name. If the rename fails, the record is removed again.
 */
#include "QuillmoorKit/Bundles/FreedesktopTrash.h"

#include "Platform/Core/AppFolders.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Core/FileSystem.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::FreedesktopTrash {

namespace fs = std::filesystem;

namespace {

    // Climbs to the nearest ancestor that exists, as the home Trash may not have been made yet.
    // The parent of "/" is "/" itself, which ends the climb.
    std::optional<dev_t> deviceOf(fs::path path)
    {
        struct stat info { };
        while (!path.empty()) {
            if (::lstat(path.c_str(), &info) == 0)
                return info.st_dev;
            if (path == path.parent_path())
                break;
            path = path.parent_path();
        }
        return std::nullopt;
    }

    // The top folder of the mount that holds `item`: the last ancestor on the same device.
    fs::path mountTop(const fs::path& item, dev_t device)
    {
        // For /media/usb/docs/a.txt, with the volume mounted at /media/usb, this starts at docs
        // and stops at /media/usb, because /media lies on another device.
        auto top = fs::absolute(item).lexically_normal().parent_path();
        while (top != top.parent_path()) {
            struct stat info { };
            if (::stat(top.parent_path().c_str(), &info) != 0 || info.st_dev != device)
                break;
            top = top.parent_path();
        }
        return top;
    }

    void makePrivateFolder(const fs::path& folder)
    {
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            throw FileError("mkdir", folder, errno);
        // An existing name is accepted above, so what stands there is checked: lstat keeps a link
        // from passing as a folder, and a folder of another user is refused.
        struct stat info { };
        if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
            throw FileError("mkdir", folder, EACCES);
    }

    std::string deletionDate()
    {
        std::time_t now = std::time(nullptr);
        std::tm local {};
        ::localtime_r(&now, &local);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
        return text;
    }

}

fs::path homeTrash()
{
    return AppFolders::applicationSupport() / "Trash";
}

std::string percentEncoded(const std::string& path)
{
    static const char* hex = "0123456789ABCDEF";
    std::string text;
    // Unsigned, as isalnum and the table index can't take negative values. A blank, 32, becomes
    // %20: 32 >> 4 is 2 and 32 & 15 is 0.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            text += char(c);
        } else {
            text += '%';
            text += hex[c >> 4];
            text += hex[c & 15];
        }
    }
    return text;
}

fs::path moveToTrash(const fs::path& item)
{
    auto absolute = fs::absolute(item).lexically_normal();
    struct stat info { };
    // lstat, so a link is trashed itself, even when its target is gone.
    if (::lstat(absolute.c_str(), &info) != 0)
        throw FileError("trash", absolute, errno);

    fs::path trash;
    std::string recordedPath = absolute.string();
    auto home = homeTrash();
    if (deviceOf(home) == info.st_dev) {
        std::error_code ignored;
        fs::create_directories(home.parent_path(), ignored);
        makePrivateFolder(home);
    } else {
        auto top = mountTop(absolute, info.st_dev);
        trash = top / (".Trash-" + std::to_string(::getuid()));
        makePrivateFolder(trash);
        // Relative to the mount's top, so the record still fits when the volume is mounted
        // elsewhere: docs/a.txt for /media/usb/docs/a.txt.
        recordedPath = absolute.lexically_relative(top).string();
        home.clear();
    }
    if (!home.empty())
        trash = home;
    makePrivateFolder(trash / "files");
    makePrivateFolder(trash / "info");

    auto base = absolute.filename().string();
    for (int attempt = 1; attempt < 10000; ++attempt) {
        // For a.txt the names tried are a.txt, a.txt.2, a.txt.3 and so on.
        auto name = attempt == 1 ? base : base + "." + std::to_string(attempt);
        auto infoFile = trash / "info" / (name + ".trashinfo");
        // The record is made first and exclusively: it reserves the name.
        FileDescriptor fd(::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd.isOpen()) {
            if (errno == EEXIST)
                continue;
            throw FileError("open", infoFile, errno);
        }
        auto record = "[Trash Info]\nPath=" + percentEncoded(recordedPath) + "\nDeletionDate=" + deletionDate() + "\n";
        if (::write(fd.get(), record.data(), record.size()) != ssize_t(record.size())) {
            int code = errno;
            ::unlink(infoFile.c_str());
            throw FileError("write", infoFile, code);
        }
        fd.reset();
        auto destination = trash / "files" / name;
        try {
            // A name that was free in "info" can still be taken in "files". The reservation is
            // then given up and the next name tried.
            FileSystem::renameNoReplace(absolute, destination);
        } catch (const FileError& error) {
            ::unlink(infoFile.c_str());
            if (error.code() == EEXIST)
                continue;
            throw;
        }
        return destination;
    }
    throw FileError("trash", absolute, EEXIST);
}

}
