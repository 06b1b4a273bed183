/*
 * Works out where the user's data, cache, settings, pictures and videos folders are, from
 * environment variables, the password database and the desktop's user-dirs.dirs file. Each lookup
 * falls back to a default under the home folder, so callers always get a path, though nothing here
 * creates it or checks that it exists. Nothing is cached: each call reads the environment again,
 * and the pictures and videos lookups read the file again.
 */
#include "Platform/Core/AppFolders.h"

#include "Platform/Core/FileIO.h"

#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <string>
#include <string_view>
#include <unistd.h>

namespace qm::AppFolders {

std::filesystem::path home()
{
    // An empty HOME counts as unset.
    if (const char* value = std::getenv("HOME"); value && *value)
        return value;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/";
}

// XDG says a relative value is invalid and must be ignored.
static std::filesystem::path xdg(const char* variable, const char* fallback)
{
    // An empty value fails this test as well. With XDG_CACHE_HOME=cache the result is still
    // ~/.cache.
    if (const char* value = std::getenv(variable); value && value[0] == '/')
        return value;
    return home() / fallback;
}

std::filesystem::path applicationSupport()
{
    return xdg("XDG_DATA_HOME", ".local/share");
}

std::filesystem::path caches()
{
    return xdg("XDG_CACHE_HOME", ".cache");
}

std::filesystem::path configuration()
{
    return xdg("XDG_CONFIG_HOME", ".config");
}

// One line of user-dirs.dirs: NAME="$HOME/rel" or NAME="/abs", shell quoting with backslash escapes.
static std::optional<std::filesystem::path> userDir(
    std::string_view line, std::string_view name, const std::filesystem::path& home)
{
    auto start = line.find_first_not_of(" \t");
    // This matches only a prefix; the check for =" right after it rejects longer names such as
    // XDG_PICTURES_DIR_OLD. A line starting with # fails here.
    if (start == std::string_view::npos || line.substr(start, name.size()) != name)
        return std::nullopt;
    line.remove_prefix(start + name.size());
    if (line.substr(0, 2) != "=\"")
        return std::nullopt;
    std::string value;
    bool closed = false;
    for (size_t i = 2; i < line.size(); ++i) {
        if (line[i] == '"') {
            closed = true;
            break;
        }
        // The character after a backslash is taken literally, so an escaped quote joins the value
        // instead of closing it.
        if (line[i] == '\\' && i + 1 < line.size())
            ++i;
        value += line[i];
    }
    // Without a closing quote the line is ignored, while text after the closing quote is not
    // looked at.
    if (!closed)
        return std::nullopt;
    // Handled apart because joining an empty path to home would leave a trailing slash.
    if (value == "$HOME" || value == "$HOME/")
        return home;
    // "$HOME/Media/Photos" drops its first 6 characters and becomes home / "Media/Photos".
    if (value.starts_with("$HOME/"))
        return home / value.substr(6);
    if (value.starts_with('/'))
        return std::filesystem::path(value);
    // Other forms, such as "Photos" or "$OTHER/Photos", count as no entry; no other variable is
    // expanded.
    return std::nullopt;
}

static std::optional<std::filesystem::path> userDirIn(
    std::string_view userDirs, std::string_view name, const std::filesystem::path& home)
{
    std::optional<std::filesystem::path> found;
    while (!userDirs.empty()) {
        auto end = userDirs.find('\n');
        // A later valid entry replaces an earlier one, as a repeated shell assignment would; an
        // invalid one leaves the earlier in place. Normalizing is textual and doesn't touch the
        // disk.
        if (auto entry = userDir(userDirs.substr(0, end), name, home))
            found = entry->lexically_normal();
        userDirs.remove_prefix(end == std::string_view::npos ? userDirs.size() : end + 1);
    }
    return found;
}

std::optional<std::filesystem::path> picturesIn(std::string_view userDirs, const std::filesystem::path& home)
{
    return userDirIn(userDirs, "XDG_PICTURES_DIR", home);
}

std::optional<std::filesystem::path> videosIn(std::string_view userDirs, const std::filesystem::path& home)
{
    return userDirIn(userDirs, "XDG_VIDEOS_DIR", home);
}

static std::string userDirsText()
{
    try {
        return FileIO::read(configuration() / "user-dirs.dirs", maximumUserDirsBytes);
    } catch (const FileError&) {
        // Missing, unreadable, too large or not a file: the desktop's default.
        return {};
    }
}

std::filesystem::path pictures()
{
    auto base = home();
    // An empty text names no folder, so a file that can't be read and a file without the entry
    // both end at the default.
    return picturesIn(userDirsText(), base).value_or(base / "Pictures");
}

std::filesystem::path videos()
{
    auto base = home();
    return videosIn(userDirsText(), base).value_or(base / "Videos");
}

std::filesystem::path quillmoorSupport()
{
    return applicationSupport() / "Quillmoor";
}

std::filesystem::path quillmoorCaches()
{
    return caches() / "Quillmoor";
}

std::filesystem::path quillmoorConfiguration()
{
    return configuration() / "Quillmoor";
}

}
