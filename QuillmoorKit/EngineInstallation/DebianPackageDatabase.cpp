#include "QuillmoorKit/EngineInstallation/DebianPackageDatabase.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Core/Hex.h"
#include "Platform/Text/Text.h"

#include <algorithm>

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

void DebianPackageDatabase::indexOnce() const
{
    std::call_once(m_indexed, [this] {
        std::error_code error;
        fs::directory_iterator entries(m_adminFolder / "info", error);
        if (error)
            return;
        for (const auto& entry : entries) {
            if (entry.path().extension() != ".md5sums")
                continue;
            auto text = readQuietly(entry.path());
            if (!text)
                continue;
            forEachLine(*text, [&](std::string_view line) {
                if (auto parsed = parseChecksumLine(line))
                    m_checksums.emplace(std::move(parsed->path), std::move(parsed->md5));
            });
        }
    });
}

std::vector<std::string> DebianPackageDatabase::checksums(const fs::path& file) const
{
    indexOnce();
    std::string path = file.lexically_normal().string();
    if (!path.starts_with("/"))
        return {};
    path.erase(0, 1);
    // With a merged /usr, the packages may name either spelling of the same file.
    std::vector<std::string> spellings { path };
    if (path.starts_with("usr/"))
        spellings.push_back(path.substr(4));
    else
        spellings.push_back("usr/" + path);
    std::vector<std::string> sums;
    for (const auto& spelling : spellings) {
        auto [first, last] = m_checksums.equal_range(spelling);
        for (auto it = first; it != last; ++it)
            if (std::find(sums.begin(), sums.end(), it->second) == sums.end())
                sums.push_back(it->second);
    }
    std::sort(sums.begin(), sums.end());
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
