#include "QuillmoorKit/EngineInstallation/DebianPackageDatabase.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Core/Hex.h"
#include "Platform/Text/Text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace qm {

namespace fs = std::filesystem;

namespace {

    std::optional<std::string> readQuietly(const fs::path& file)
    {
        try {
            return FileIO::read(file, DebianPackageDatabase::maxFileBytes);
        } catch (const Error&) {
            return std::nullopt;
        }
    }

    // Searches one list for `paths` (see findChecksums), reading it piece by piece into `buffer`. The
    // buffer serves list after list: fresh memory costs more to fault in than the lists cost to read.
    // False when the list can't be read or is too big: it counts as empty and `sums` is left alone.
    // A folder fails to read (EISDIR), and a list too big is caught by counting, so there is no stat.
    bool searchList(int folder, const char* name, std::span<const std::string> paths, std::vector<char>& buffer,
        std::vector<std::string>& sums)
    {
        FileDescriptor fd(::openat(folder, name, O_RDONLY | O_CLOEXEC));
        if (!fd.isOpen())
            return false;
        std::vector<std::string> found;
        size_t kept = 0, total = 0; // kept: the start of a line whose end hasn't been read yet
        for (;;) {
            if (kept == buffer.size())
                buffer.resize(buffer.size() * 2);
            ssize_t n = ::read(fd.get(), buffer.data() + kept, buffer.size() - kept);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            if (n == 0)
                break;
            total += size_t(n);
            if (total > DebianPackageDatabase::maxFileBytes)
                return false;
            const std::string_view text(buffer.data(), kept + size_t(n));
            size_t lastBreak = text.substr(kept).rfind('\n');
            if (lastBreak == std::string_view::npos) {
                kept = text.size();
                continue;
            }
            lastBreak += kept;
            DebianPackageDatabase::findChecksums(text.substr(0, lastBreak + 1), paths, found);
            kept = text.size() - lastBreak - 1;
            std::memmove(buffer.data(), buffer.data() + lastBreak + 1, kept);
        }
        DebianPackageDatabase::findChecksums(std::string_view(buffer.data(), kept), paths, found);
        for (auto& sum : found)
            if (std::find(sums.begin(), sums.end(), sum) == sums.end())
                sums.push_back(std::move(sum));
        return true;
    }

    // Calls `line` with every line of `text`, without its line break.
    template <typename Function> void forEachLine(std::string_view text, Function&& line)
    {
        while (!text.empty()) {
            size_t end = text.find('\n');
            line(text.substr(0, end));
            if (end == std::string_view::npos)
                break;
            text.remove_prefix(end + 1);
        }
    }

}

DebianPackageDatabase::DebianPackageDatabase(fs::path adminFolder)
    : m_adminFolder(std::move(adminFolder))
{
}

std::optional<DebianPackageDatabase::ChecksumLine> DebianPackageDatabase::parseChecksumLine(std::string_view line)
{
    if (line.size() < 35 || line[32] != ' ' || line[33] != ' ')
        return std::nullopt;
    ChecksumLine result;
    result.md5.reserve(32);
    for (char c : line.substr(0, 32)) {
        if (hexDigitValue(c) < 0)
            return std::nullopt;
        result.md5.push_back(c >= 'A' && c <= 'F' ? char(c - 'A' + 'a') : c);
    }
    auto path = line.substr(34);
    if (path.find('\0') != std::string_view::npos)
        return std::nullopt;
    // dpkg writes paths without the leading slash; tolerate one anyway.
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    if (path.empty())
        return std::nullopt;
    result.path = path;
    return result;
}

std::optional<std::string> DebianPackageDatabase::parseInstalledVersion(
    std::string_view statusText, std::string_view package)
{
    std::optional<std::string> found;
    std::string_view name, status, version;
    auto finishEntry = [&] {
        if (!found && name == package && status == "install ok installed" && !version.empty()) {
            auto colon = version.find(':');
            auto withoutEpoch = colon == std::string_view::npos ? version : version.substr(colon + 1);
            if (!withoutEpoch.empty())
                found = std::string(withoutEpoch);
        }
        name = status = version = {};
    };
    forEachLine(statusText, [&](std::string_view line) {
        if (Text::trimmed(line, " \t\r").empty()) {
            finishEntry();
            return;
        }
        // Continuation lines (descriptions, conffiles) start with a space.
        if (line.front() == ' ' || line.front() == '\t')
            return;
        auto colon = line.find(':');
        if (colon == std::string_view::npos)
            return;
        auto field = line.substr(0, colon);
        auto value = Text::trimmed(line.substr(colon + 1), " \t\r");
        if (field == "Package")
            name = value;
        else if (field == "Status")
            status = value;
        else if (field == "Version")
            version = value;
    });
    finishEntry();
    return found;
}

void DebianPackageDatabase::findChecksums(
    std::string_view list, std::span<const std::string> paths, std::vector<std::string>& sums)
{
    // Every line naming a path holds it, so searching for each path that holds none of the others
    // finds them all ("bin/x" finds "usr/bin/x" too).
    for (const auto& needle : paths) {
        if (needle.empty())
            continue;
        bool covered = std::any_of(paths.begin(), paths.end(), [&](const std::string& other) {
            return !other.empty() && other.size() < needle.size() && needle.find(other) != std::string::npos;
        });
        if (covered)
            continue;
        size_t from = 0;
        while (from < list.size()) {
            const void* hit = ::memmem(list.data() + from, list.size() - from, needle.data(), needle.size());
            if (!hit)
                break;
            const size_t at = size_t(static_cast<const char*>(hit) - list.data());
            size_t begin = list.rfind('\n', at);
            begin = begin == std::string_view::npos ? 0 : begin + 1;
            size_t end = list.find('\n', at);
            if (end == std::string_view::npos)
                end = list.size();
            // A line's path ends it, so most lines that merely hold the needle need no parsing.
            const auto line = list.substr(begin, end - begin);
            const bool mayName = std::any_of(
                paths.begin(), paths.end(), [&](const std::string& path) { return line.ends_with(path); });
            if (auto parsed = mayName ? parseChecksumLine(line) : std::nullopt) {
                if (std::find(paths.begin(), paths.end(), parsed->path) != paths.end()
                    && std::find(sums.begin(), sums.end(), parsed->md5) == sums.end())
                    sums.push_back(std::move(parsed->md5));
            }
            from = end + 1;
        }
    }
}

std::vector<std::string> DebianPackageDatabase::searchLists(std::span<const std::string> paths) const
{
    // Opening each list by name within the folder spares the kernel walking the whole path a thousand times.
    const fs::path infoFolder = m_adminFolder / "info";
    FileDescriptor folder(::open(infoFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isOpen())
        return {};
    const int copy = ::dup(folder.get());
    DIR* listing = copy < 0 ? nullptr : ::fdopendir(copy);
    if (!listing) {
        if (copy >= 0)
            ::close(copy);
        return {};
    }
    struct Closer {
        void operator()(DIR* listing) const { ::closedir(listing); }
    };
    std::unique_ptr<DIR, Closer> entries(listing);
    std::vector<std::string> sums;
    std::vector<char> buffer(size_t(128) << 10);
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(entries.get());
        if (!entry) {
            if (errno != 0)
                throw fs::filesystem_error("can't list", infoFolder, std::error_code(errno, std::generic_category()));
            break;
        }
        if (fs::path(entry->d_name).extension() == ".md5sums")
            searchList(folder.get(), entry->d_name, paths, buffer, sums);
    }
    return sums;
}

std::vector<std::string> DebianPackageDatabase::checksums(const fs::path& file) const
{
    std::string path = file.lexically_normal().string();
    if (!path.starts_with("/"))
        return {};
    path.erase(0, 1);
    std::lock_guard guard(m_foundLock);
    if (auto known = m_found.find(path); known != m_found.end())
        return known->second;
    // With a merged /usr, the packages may name either spelling of the same file.
    const std::string spellings[] = { path, path.starts_with("usr/") ? path.substr(4) : "usr/" + path };
    auto sums = searchLists(spellings);
    std::sort(sums.begin(), sums.end());
    m_found.emplace(std::move(path), sums);
    return sums;
}

std::optional<std::string> DebianPackageDatabase::installedVersion(std::string_view package) const
{
    auto text = readQuietly(m_adminFolder / "status");
    if (!text)
        return std::nullopt;
    return parseInstalledVersion(*text, package);
}

}
