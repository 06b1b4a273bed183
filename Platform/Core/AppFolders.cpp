#include "Platform/Core/AppFolders.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace qm::AppFolders {

std::filesystem::path home()
{
    if (const char* value = std::getenv("HOME"); value && *value)
        return value;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/";
}

// XDG says a relative value is invalid and must be ignored.
static std::filesystem::path xdg(const char* variable, const char* fallback)
{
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
