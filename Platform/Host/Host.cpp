#include "Platform/Host/Host.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Text/Text.h"

#include <sstream>
#include <sys/utsname.h>
#include <unistd.h>

namespace qm::Host {

int cpuCount()
{
    long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? int(count) : 1;
}

uint64_t physicalMemoryBytes()
{
    long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? uint64_t(pages) * uint64_t(size) : 0;
}

std::string architecture()
{
    utsname name {};
    if (::uname(&name) != 0)
        return "unknown";
    std::string machine = name.machine;
    return machine == "aarch64" ? "arm64" : machine;
}

std::string cpuBrand()
{
    std::string info;
    try {
        info = FileIO::read("/proc/cpuinfo", 16 << 20);
    } catch (const std::exception&) {
        return {};
    }
    std::istringstream lines(info);
    for (std::string line; std::getline(lines, line);) {
        auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        auto key = std::string(Text::trimmed(line.substr(0, colon), " \t\r\n"));
        if (key == "model name" || key == "Model")
            return std::string(Text::trimmed(line.substr(colon + 1), " \t\r\n"));
    }
    return {};
}

std::vector<int64_t> osVersionComponents()
{
    return { 15, 0, 0 };
}

static std::string unquoted(std::string value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size())
            ++i;
        out += value[i];
    }
    return out;
}

std::string distributionNameFromOSRelease(const std::string& text)
{
    std::string pretty, name, version;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        auto equals = line.find('=');
        if (equals == std::string::npos || line.starts_with('#'))
            continue;
        auto key = std::string(Text::trimmed(line.substr(0, equals), " \t\r\n"));
        auto value = unquoted(std::string(Text::trimmed(line.substr(equals + 1), " \t\r\n")));
        if (key == "PRETTY_NAME")
            pretty = value;
        else if (key == "NAME")
            name = value;
        else if (key == "VERSION_ID")
            version = value;
    }
    if (!pretty.empty())
        return pretty;
    if (!name.empty())
        return version.empty() ? name : name + " " + version;
    return "Linux";
}

std::string distributionName()
{
    for (auto path : { "/etc/os-release", "/usr/lib/os-release" }) {
        try {
            return distributionNameFromOSRelease(FileIO::read(path, 1 << 20));
        } catch (const std::exception&) {
        }
    }
    return "Linux";
}

}
