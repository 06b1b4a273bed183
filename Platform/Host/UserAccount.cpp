#include "Platform/Host/UserAccount.h"

#include "Platform/Core/AppFolders.h"

#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace qm::UserAccount {

namespace {

    namespace fs = std::filesystem;

    const fs::path zoneFolder = "/usr/share/zoneinfo";

    template <typename Read> std::string fromPasswordEntry(Read read)
    {
        long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
        passwd entry {};
        passwd* found = nullptr;
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
            return {};
        return read(*found);
    }

    // Only a plain relative name of an installed zone: the text may come from the environment.
    std::optional<std::string> installedZone(std::string name)
    {
        while (!name.empty() && (name.back() == '\n' || name.back() == ' '))
            name.pop_back();
        if (!name.empty() && name.front() == ':')
            name.erase(0, 1);
        if (name.empty() || name.front() == '/' || name.find("..") != std::string::npos)
            return std::nullopt;
        std::error_code error;
        if (!fs::is_regular_file(zoneFolder / name, error))
            return std::nullopt;
        return name;
    }

}

std::string shortName()
{
    return fromPasswordEntry([](const passwd& entry) { return std::string(entry.pw_name ? entry.pw_name : ""); });
}

std::string groupName(gid_t group)
{
    long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    struct group entry { };
    struct group* found = nullptr;
    if (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->gr_name)
        return {};
    return found->gr_name;
}

std::string fullName()
{
    return fromPasswordEntry([](const passwd& entry) {
        std::string gecos = entry.pw_gecos ? entry.pw_gecos : "";
        return gecos.substr(0, gecos.find(','));
    });
}

fs::path sshFolder()
{
    return AppFolders::home() / ".ssh";
}

std::optional<std::string> timeZoneIdentifier()
{
    if (const char* tz = std::getenv("TZ"))
        if (auto zone = installedZone(tz))
            return zone;
    std::ifstream file("/etc/timezone");
    std::string line;
    if (std::getline(file, line))
        if (auto zone = installedZone(line))
            return zone;
    std::error_code error;
    auto target = fs::read_symlink("/etc/localtime", error);
    if (!error) {
        auto text = target.lexically_normal().string();
        auto at = text.find("zoneinfo/");
        if (at != std::string::npos)
            return installedZone(text.substr(at + 9));
    }
    return std::nullopt;
}

}
