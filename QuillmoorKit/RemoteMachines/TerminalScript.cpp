#include "QuillmoorKit/RemoteMachines/TerminalScript.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Core/UUID.h"
#include "Platform/Text/Text.h"
#include "QuillmoorKit/GuestIntegration/SSHTarget.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::TerminalScript {

namespace {

    namespace fs = std::filesystem;

    bool plainPath(const std::string& path)
    {
        if (path.empty() || path.front() != '/')
            return false;
        for (char c : path) {
            bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/'
                || c == '.' || c == '_' || c == '-';
            if (!plain)
                return false;
        }
        return true;
    }

    bool privateFolderOfOurs(const char* path)
    {
        struct stat info { };
        return path && ::lstat(path, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()
            && (info.st_mode & 077) == 0;
    }

    std::string systemMessage(int code)
    {
        return std::strerror(code);
    }

}

std::string text(const std::string& command, const std::string& message)
{
    // printf, not echo: the banner holds a name the user typed.
    return "#!/bin/sh\n"
           "rm -f -- \"$0\"\n"
           "clear\n"
           "printf '%s\\n' "
        + SSHTarget::shellQuoted(message) + "\n" + command + "\n";
}

fs::path standardFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && plainPath(runtime) && privateFolderOfOurs(runtime))
        return fs::path(runtime) / "quillmoor-ssh";
    const char* temporary = std::getenv("TMPDIR");
    std::string base = temporary && plainPath(temporary) ? std::string(temporary) : std::string("/tmp");
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    // A name of its own, made for this run: a fixed name there could be taken first by anyone.
    static std::mutex lock;
    static fs::path made;
    std::lock_guard hold(lock);
    if (!made.empty() && made.parent_path() == base && privateFolderOfOurs(made.c_str()))
        return made;
    std::string pattern = (fs::path(base) / "quillmoor-ssh-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        throw TerminalScriptError(
            "The folder for SSH scripts couldn't be made in " + base + ": " + systemMessage(errno) + ".");
    }
    made = pattern;
    return made;
}

void preparePrivateFolder(const fs::path& folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throw TerminalScriptError(
            "The folder for SSH scripts, " + folder.string() + ", couldn't be made: " + systemMessage(errno) + ".");
    }
    // Opened without following a link, so what is checked is what is used.
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.isOpen()) {
        throw TerminalScriptError("The folder for SSH scripts, " + folder.string() + ", can't be used: "
            + (errno == ELOOP || errno == ENOTDIR ? "it isn't a folder" : systemMessage(errno)) + ".");
    }
    struct stat info { };
    if (::fstat(fd.get(), &info) != 0)
        throw TerminalScriptError("The folder for SSH scripts, " + folder.string() + ", can't be read.");
    if (info.st_uid != ::geteuid()) {
        throw TerminalScriptError(
            "The folder for SSH scripts, " + folder.string() + ", belongs to another user. Remove it and try again.");
    }
    if ((info.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) {
        throw TerminalScriptError("The folder for SSH scripts, " + folder.string()
            + ", couldn't be made private: " + systemMessage(errno) + ".");
    }
}

fs::path write(const std::string& command, const std::string& message, const fs::path& folder)
{
    preparePrivateFolder(folder);
    auto file = folder / (Text::uppercased(UUID::random().text()) + ".command");
    try {
        FileIO::writeAtomically(file, text(command, message), 0700);
    } catch (const FileError& error) {
        throw TerminalScriptError("The SSH script couldn't be written: " + error.text());
    }
    return file;
}

}
