#include "QuillmoorKit/GuestIntegration/RosettaSetup.h"

#include "QuillmoorKit/GuestIntegration/LinuxGuestHints.h"

namespace qm {

RosettaControl RosettaControl::resolve(CPUArch host, GuestOS guest, RosettaAvailability availability, bool installing,
    const std::optional<std::string>& lastError)
{
    if (host != CPUArch::arm64 || guest != GuestOS::linux)
        return { Kind::hidden, std::nullopt };
    if (installing)
        return { Kind::installing, std::nullopt };
    switch (availability) {
    case RosettaAvailability::notInstalled:
        return { Kind::needsInstall, lastError };
    case RosettaAvailability::installed:
        return { Kind::toggle, std::nullopt };
    case RosettaAvailability::notSupported:
        break;
    }
    return { Kind::hidden, std::nullopt };
}

std::optional<std::string> RosettaControl::message() const
{
    if (kind != Kind::needsInstall)
        return std::nullopt;
    if (error)
        return "Rosetta couldn't be installed: " + *error;
    return "Rosetta for Linux isn't installed on this computer.";
}

std::string_view RosettaGuestSetup::toString(Family family)
{
    switch (family) {
    case Family::systemd:
        return "systemd";
    case Family::other:
        return "other";
    case Family::debian:
        break;
    }
    return "debian";
}

std::optional<RosettaGuestSetup::Family> RosettaGuestSetup::family(std::string_view raw)
{
    for (Family family : allFamilies) {
        if (toString(family) == raw)
            return family;
    }
    return std::nullopt;
}

std::string_view RosettaGuestSetup::title(Family family)
{
    switch (family) {
    case Family::systemd:
        return "Fedora";
    case Family::other:
        return "Other";
    case Family::debian:
        break;
    }
    return "Debian/Ubuntu";
}

RosettaGuestSetup::Family RosettaGuestSetup::forDistribution(const std::optional<std::string>& distribution)
{
    switch (LinuxPackageManagers::forDistribution(distribution)) {
    case LinuxPackageManager::dnf:
    case LinuxPackageManager::zypper:
        return Family::systemd;
    case LinuxPackageManager::apk:
        return Family::other;
    case LinuxPackageManager::apt:
        break;
    }
    return Family::debian;
}

const std::string& RosettaGuestSetup::registrationLine()
{
    static const std::string line
        = ":rosetta:M::" + std::string(magic) + ":" + std::string(mask) + ":" + std::string(runtimePath) + ":CF";
    return line;
}

std::vector<RosettaGuestSetup::Step> RosettaGuestSetup::steps(Family family)
{
    const std::string fstab = "echo '" + std::string(fstabLine) + "' | sudo tee -a /etc/fstab";
    std::vector<Step> list { { "Mount Rosetta", std::string(mountCommand) } };
    switch (family) {
    case Family::debian:
        list.push_back({ "Register it for x86-64 programs",
            "sudo apt install -y binfmt-support && sudo /usr/sbin/update-binfmts --install rosetta "
                + std::string(runtimePath) + " --magic \"" + std::string(magic) + "\" --mask \"" + std::string(mask)
                + "\" --credentials yes --preserve no --fix-binary yes" });
        list.push_back({ "Mount it at every start", fstab });
        break;
    case Family::systemd:
        list.push_back({ "Register it for x86-64 programs",
            R"(printf '%s\n' ')" + registrationLine()
                + "' | sudo tee /etc/binfmt.d/rosetta.conf && sudo systemctl restart systemd-binfmt" });
        list.push_back({ "Mount it at every start",
            fstab + " && sudo mkdir -p /etc/systemd/system/systemd-binfmt.service.d && "
                + R"(printf '[Unit]\nRequiresMountsFor=)" + std::string(mountPoint)
                + R"(\n' | sudo tee /etc/systemd/system/systemd-binfmt.service.d/rosetta.conf)" });
        break;
    case Family::other:
        list.push_back({ "Register it for x86-64 programs",
            R"(printf '%s\n' ')" + registrationLine() + "' | sudo tee /proc/sys/fs/binfmt_misc/register" });
        break;
    }
    return list;
}

}
