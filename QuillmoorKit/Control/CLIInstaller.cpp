/*
 * Links the tool into a folder on the command path, and reads the state of that link back from
 * disk each time, so nothing is cached between calls. A location picks a folder, the folder gives
 * the link's path, and status() classifies what stands there. install() and uninstall() both start
 * from that status and change the disk only when it allows. Where the folder isn't writable they
 * throw an error that carries a shell command instead of a path.
 */
#include "QuillmoorKit/Control/CLIInstaller.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Text/ShellWord.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

// For needsAdministrator the detail is a command, so it stays out of the sentence and is read
// through command() instead.
static std::string describe(CLIInstallErrorKind kind, const std::string& detail)
{
    switch (kind) {
    case CLIInstallErrorKind::blockedByFile:
        return "“" + detail + "” already exists and isn't a link, so it was left alone.";
    case CLIInstallErrorKind::needsAdministrator:
        return "That folder needs an administrator. Copy the command and run it in a terminal.";
    case CLIInstallErrorKind::failed:
        return detail;
    }
    return detail;
}

CLIInstallError::CLIInstallError(CLIInstallErrorKind kind, std::string detail)
    : KindedError(kind, describe(kind, detail))
    , m_detail(std::move(detail))
{
}

std::string shellQuoted(std::string_view text)
{
    return Text::singleQuoted(text);
}

std::string_view CLIInstaller::toString(Location location)
{
    return location == Location::userLocal ? "userLocal" : "usrLocal";
}

// Compares against toString() of each location, so the two can't drift apart. The match is
// case-sensitive, and an unknown word gives nullopt.
std::optional<CLIInstaller::Location> CLIInstaller::locationFromString(std::string_view text)
{
    for (Location location : allLocations) {
        if (toString(location) == text)
            return location;
    }
    return std::nullopt;
}

std::string_view CLIInstaller::displayPath(Location location)
{
    return location == Location::userLocal ? "~/.local/bin" : "/usr/local/bin";
}

std::filesystem::path CLIInstaller::directory(Location location) const
{
    return location == Location::userLocal ? home / ".local/bin" : systemFolder;
}

std::filesystem::path CLIInstaller::linkURL(Location location) const
{
    return directory(location) / toolName;
}

// "." and ".." resolved, no trailing slash; symbolic links are not followed.
static std::string standardized(const std::filesystem::path& path)
{
    // "/a/./b/../c/" normalizes to "/a/c/" and loses its slash to become "/a/c". The size check
    // keeps a bare "/" whole.
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.ends_with("/"))
        text.pop_back();
    return text;
}

CLIInstaller::Status CLIInstaller::status(Location location) const
{
    std::filesystem::path link = linkURL(location);
    // lstat looks at the link itself, so a link whose target is gone still counts as a link.
    struct stat info { };
    if (::lstat(link.c_str(), &info) != 0)
        return { Status::NotInstalled {} };
    if (!S_ISLNK(info.st_mode))
        return { Status::BlockedByFile {} };
    std::error_code error;
    std::filesystem::path destination = std::filesystem::read_symlink(link, error);
    if (error)
        return { Status::BlockedByFile {} };
    // A relative target is meant from the link's own folder, not from the working directory.
    if (destination.is_relative())
        destination = link.parent_path() / destination;
    std::string resolved = standardized(destination);
    // Compares path text only. A link that reaches the tool through another symbolic link is
    // reported as LinkedElsewhere.
    if (resolved == standardized(std::filesystem::absolute(tool)))
        return { Status::Installed {} };
    return { Status::LinkedElsewhere { resolved } };
}

// ln doesn't create parent folders, hence mkdir first; the && keeps ln from running if that fails.
std::string CLIInstaller::administratorCommand(Location location) const
{
    // -T: the link's path is the link itself, never a folder to put it in. An old link is replaced;
    // a real folder of that name makes ln fail rather than receive the link.
    return "sudo mkdir -p " + shellQuoted(directory(location).string()) + " && sudo ln -sfT "
        + shellQuoted(std::filesystem::absolute(tool).string()) + " " + shellQuoted(linkURL(location).string());
}

static bool isWritableFolder(const std::filesystem::path& folder)
{
    return ::access(folder.c_str(), W_OK) == 0;
}

void CLIInstaller::install(Location location) const
{
    Status current = status(location);
    std::filesystem::path link = linkURL(location);
    if (std::holds_alternative<Status::BlockedByFile>(current.value))
        throw CLIInstallError(CLIInstallErrorKind::blockedByFile, link.string());
    if (std::holds_alternative<Status::Installed>(current.value))
        return;

    std::filesystem::path folder = directory(location);
    std::error_code error;
    // A missing system folder is left to the administrator command, while a missing folder under
    // home is created here with its parents.
    if (!std::filesystem::is_directory(folder, error)) {
        if (location == Location::usrLocal)
            throw CLIInstallError(CLIInstallErrorKind::needsAdministrator, administratorCommand(location));
        std::filesystem::create_directories(folder, error);
        if (error)
            throw CLIInstallError(CLIInstallErrorKind::failed, FileError("mkdir", folder, error.value()).text());
    }
    if (!isWritableFolder(folder))
        throw CLIInstallError(CLIInstallErrorKind::needsAdministrator, administratorCommand(location));
    // symlink() fails if the name is taken, so the old link has to go first.
    if (std::holds_alternative<Status::LinkedElsewhere>(current.value) && ::unlink(link.c_str()) != 0)
        throw CLIInstallError(CLIInstallErrorKind::failed, FileError("unlink", link, errno).text());
    // The target is made absolute because a relative one would be resolved from the link's folder.
    if (::symlink(std::filesystem::absolute(tool).c_str(), link.c_str()) != 0)
        throw CLIInstallError(CLIInstallErrorKind::failed, FileError("symlink", link, errno).text());
}

void CLIInstaller::uninstall(Location location) const
{
    // A missing link, a plain file and a link to another target all end here without an error.
    if (!std::holds_alternative<Status::Installed>(status(location).value))
        return;
    std::filesystem::path link = linkURL(location);
    // Removing a name needs write permission on its folder, whoever owns the link.
    if (!isWritableFolder(directory(location)))
        throw CLIInstallError(CLIInstallErrorKind::needsAdministrator, "sudo rm " + shellQuoted(link.string()));
    if (::unlink(link.c_str()) != 0)
        throw FileError("unlink", link, errno);
}

}
