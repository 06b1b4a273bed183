#include "QuillmoorKit/GuestIntegration/LinuxGuestHints.h"

#include <algorithm>

namespace qm {

std::string_view toString(LinuxPackageManager manager)
{
    switch (manager) {
    case LinuxPackageManager::dnf:
        return "dnf";
    case LinuxPackageManager::zypper:
        return "zypper";
    case LinuxPackageManager::apk:
        return "apk";
    case LinuxPackageManager::apt:
        break;
    }
    return "apt";
}

std::optional<LinuxPackageManager> linuxPackageManager(std::string_view raw)
{
    for (LinuxPackageManager manager : LinuxPackageManagers::all) {
        if (toString(manager) == raw)
            return manager;
    }
    return std::nullopt;
}

LinuxPackageManager LinuxPackageManagers::forDistribution(const std::optional<std::string>& distribution)
{
    if (!distribution)
        return LinuxPackageManager::apt;
    std::string id = *distribution;
    std::transform(id.begin(), id.end(), id.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
    auto startsWithAny = [&id](std::initializer_list<std::string_view> prefixes) {
        return std::any_of(prefixes.begin(), prefixes.end(), [&id](std::string_view p) { return id.starts_with(p); });
    };
    if (startsWithAny({ "fedora", "rocky", "alma", "centos" }))
        return LinuxPackageManager::dnf;
    if (startsWithAny({ "opensuse", "suse" }))
        return LinuxPackageManager::zypper;
    if (startsWithAny({ "alpine" }))
        return LinuxPackageManager::apk;
    return LinuxPackageManager::apt;
}

std::string LinuxPackageManagers::installCommand(const std::vector<std::string>& packages, LinuxPackageManager manager)
{
    std::string line;
    switch (manager) {
    case LinuxPackageManager::apt:
        line = "sudo apt install -y ";
        break;
    case LinuxPackageManager::dnf:
        line = "sudo dnf install -y ";
        break;
    case LinuxPackageManager::zypper:
        line = "sudo zypper install -y ";
        break;
    case LinuxPackageManager::apk:
        line = "sudo apk add ";
        break;
    }
    for (size_t i = 0; i < packages.size(); ++i)
        line += (i ? " " : "") + packages[i];
    return line;
}

std::string ClipboardAgent::installCommand(const std::optional<std::string>& distribution)
{
    return LinuxPackageManagers::installCommand({ packageName }, LinuxPackageManagers::forDistribution(distribution));
}

std::string ClipboardAgent::statusLine(bool isOn, bool takesEffectLater)
{
    std::string line = isOn ? "Clipboard sharing on" : "Clipboard sharing off";
    if (takesEffectLater)
        line += " \u00B7 Takes effect the next time it starts";
    return line + ". Needs " + packageName + " in the guest.";
}

}
