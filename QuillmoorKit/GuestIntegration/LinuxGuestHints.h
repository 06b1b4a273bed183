#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The package managers whose install commands the hints for a Linux guest name.
enum class LinuxPackageManager { apt, dnf, zypper, apk };
std::string_view toString(LinuxPackageManager manager);
std::optional<LinuxPackageManager> linuxPackageManager(std::string_view raw);

namespace LinuxPackageManagers {
    inline constexpr LinuxPackageManager all[] { LinuxPackageManager::apt, LinuxPackageManager::dnf,
        LinuxPackageManager::zypper, LinuxPackageManager::apk };
    // From the start of the VM's distribution identifier, in any case; apt for anything else.
    LinuxPackageManager forDistribution(const std::optional<std::string>& distribution);
    std::string installCommand(const std::vector<std::string>& packages, LinuxPackageManager manager);
}

// The guest package clipboard sharing needs in a Linux guest.
namespace ClipboardAgent {
    inline constexpr const char* packageName = "spice-vdagent";
    std::string installCommand(const std::optional<std::string>& distribution);
    // "Clipboard sharing on · Takes effect the next time it starts. Needs spice-vdagent in the guest."
    std::string statusLine(bool isOn, bool takesEffectLater);
}

}
