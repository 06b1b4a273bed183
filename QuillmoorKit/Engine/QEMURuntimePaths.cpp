#include "QuillmoorKit/Engine/QEMURuntimePaths.h"

#include "Platform/Core/UUID.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace fs = std::filesystem;

namespace {

    bool isRunFolderName(const std::string& name)
    {
        return name.size() == 12 && name.starts_with("qlm-")
            && std::all_of(name.begin() + 4, name.end(), [](char c) { return std::isxdigit(c) && !std::isupper(c); });
    }

    // The paths of the Unix sockets that are listening in this network namespace.
    std::vector<std::string> listeningSockets()
    {
        // "Num RefCount Protocol Flags Type St Inode Path"; __SO_ACCEPTCON in Flags marks a listener.
        constexpr unsigned long accepting = 0x10000;
        std::vector<std::string> paths;
        std::ifstream table("/proc/net/unix");
        std::string line;
        std::getline(table, line);
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string num, refCount, protocol, flags, type, state, inode;
            if (!(fields >> num >> refCount >> protocol >> flags >> type >> state >> inode))
                continue;
            std::string path;
            std::getline(fields >> std::ws, path);
            if (path.empty() || path[0] != '/')
                continue;
            try {
                if (std::stoul(flags, nullptr, 16) & accepting)
                    paths.push_back(path);
            } catch (const std::exception&) {
            }
        }
        return paths;
    }

}

QEMURuntimePaths QEMURuntimePaths::in(const std::filesystem::path& base)
{
    std::string text = UUID::random().text();
    text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
    text.resize(8);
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
    std::vector<std::string> listening;
    bool listed = false;
    auto now = std::chrono::system_clock::now();
    for (const auto& entry : entries) {
        auto folder = entry.path();
        struct stat info { };
        if (!isRunFolderName(folder.filename().string()) || ::lstat(folder.c_str(), &info) != 0
            || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
            continue;
        if (now - std::chrono::system_clock::from_time_t(info.st_mtime) < settled)
            continue;
        if (!listed) {
            listening = listeningSockets();
            listed = true;
        }
        std::string prefix = folder.string() + "/";
        if (std::any_of(listening.begin(), listening.end(), [&](auto& path) { return path.starts_with(prefix); }))
            continue;
        std::error_code ignored;
        if (fs::remove_all(folder, ignored) > 0)
            swept.push_back(folder);
    }
    return swept;
}

bool QEMURuntimePaths::socketPathsFit() const
{
    // The same limit as the socket connection's: 103 bytes and the terminating zero.
    for (const auto& path : { qmpSocketPath(), vncSocketPath(), tpmSocketPath() })
        if (path.size() >= 104)
            return false;
    return true;
}

}
