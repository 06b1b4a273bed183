/*
 * Names, locks and clears away the folders that hold a run's Unix sockets. A run picks a fresh
 * name, makes the folder itself, then holds a lock on it. The sweep tries for that same lock and
 * afterwards probes the sockets inside, so a folder goes only when neither shows a user.
 */
#include "QuillmoorKit/Engine/QEMURuntimePaths.h"

#include "Platform/Core/UUID.h"
#include "Platform/Sockets/UnixSocket.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace fs = std::filesystem;

namespace {

    // The prefix is 4 characters and the rest 8, which makes 12: "qlm-0000dead" matches,
    // "qlm-0000DEAD" doesn't.
    bool isRunFolderName(const std::string& name)
    {
        return name.size() == 12 && name.starts_with("qlm-")
            && std::all_of(name.begin() + 4, name.end(), [](char c) { return std::isxdigit(c) && !std::isupper(c); });
    }

    FileDescriptor openFolder(const fs::path& folder)
    {
        // A symbolic link in the folder's place fails to open. Close-on-exec keeps the lock out of
        // started programs unless the descriptor is handed on deliberately.
        return FileDescriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }

    // Whether a socket in the folder takes connections. A connect works whatever network
    // namespace the listener is in, and nothing is sent; only a refusal, or a file that went,
    // says nobody listens.
    bool anySocketListens(const fs::path& folder)
    {
        std::error_code error;
        fs::directory_iterator entries(folder, error);
        // A folder that can't be listed counts as in use.
        if (error)
            return true;
        for (const auto& entry : entries) {
            struct stat info { };
            if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISSOCK(info.st_mode))
                continue;
            FileDescriptor socket;
            try {
                socket = UnixSocket::create();
            } catch (const SocketError&) {
                return true;
            }
            // A full queue answers at once instead of keeping the sweep waiting.
            UnixSocket::setNonBlocking(socket.get(), true);
            try {
                UnixSocket::connect(socket.get(), entry.path().string());
                return true;
            } catch (const SocketError& failure) {
                // Any other failure, such as a full queue or a denied permission, counts as a
                // listener.
                if (failure.kind() != SocketErrorKind::system
                    || (failure.code() != ECONNREFUSED && failure.code() != ENOENT))
                    return true;
            }
        }
        return false;
    }

}

QEMURuntimePaths QEMURuntimePaths::in(const std::filesystem::path& base)
{
    std::string text = UUID::random().text();
    text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
    text.resize(8);
    // `isRunFolderName` refuses capitals, so a name left in upper case would never be swept.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return { base / ("qlm-" + text) };
}

std::vector<fs::path> QEMURuntimePaths::sweepStale(const fs::path& base, std::chrono::seconds settled)
{
    std::vector<fs::path> swept;
    std::error_code error;
    fs::directory_iterator entries(base, error);
    if (error)
        return swept;
    auto now = std::chrono::system_clock::now();
    for (const auto& entry : entries) {
        auto folder = entry.path();
        struct stat info { };
        // `lstat` doesn't follow links, so a link named like a run folder is passed over.
        if (!isRunFolderName(folder.filename().string()) || ::lstat(folder.c_str(), &info) != 0
            || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
            continue;
        if (now - std::chrono::system_clock::from_time_t(info.st_mtime) < settled)
            continue;
        // Held while the folder goes, so no one can take it up meanwhile.
        FileDescriptor lock = openFolder(folder);
        if (!lock.isOpen())
            continue;
        // Only a lock held elsewhere ends the matter here; where locking itself fails, the sockets
        // decide.
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            continue;
        if (anySocketListens(folder))
            continue;
        std::error_code ignored;
        if (fs::remove_all(folder, ignored) > 0)
            swept.push_back(folder);
    }
    return swept;
}

// Doesn't wait: if the folder is missing or already locked, for instance by a sweep, the result is
// a closed descriptor.
FileDescriptor QEMURuntimePaths::holdInUse() const
{
    FileDescriptor lock = openFolder(directory);
    if (lock.isOpen() && ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
        lock.reset();
    return lock;
}

// A base of 81 characters gives 81 + 1 + 12 + 1 + 8 = 103 and fits; one of 82 gives 104 and
// doesn't.
bool QEMURuntimePaths::socketPathsFit() const
{
    // The same limit as the socket connection's: 103 bytes and the terminating zero.
    for (const auto& path : { qmpSocketPath(), vncSocketPath(), tpmSocketPath() })
        if (path.size() >= 104)
            return false;
    return true;
}

}
