#pragma once

#include "Platform/Core/UUID.h"
#include "QuillmoorKit/Provisioning/CloudImageCatalog.h"
#include "QuillmoorKit/Provisioning/LinuxAgentPayload.h"

#include <optional>
#include <string>
#include <vector>

namespace qm {

// What the first boot of a Linux VM made from a cloud image needs.
struct CloudInitSettings {
    std::string instanceID;
    std::string hostname;
    std::string username;
    std::string fullName;
    // SHA-512 crypt text; the plain password is never kept here.
    std::optional<std::string> passwordHash;
    std::vector<std::string> sshKeys;
    std::optional<std::string> timezone;
    std::string adminGroup;
    std::vector<std::string> packages;
    bool installDesktop = false;
    std::vector<std::string> desktopPackages;
    bool rosetta = false;
    bool writesNetworkConfig = false;
    // The primary card's address ("52:54:00:..."), which the network configuration matches.
    std::optional<std::string> macAddress;
    std::string loginShell = "/bin/bash";
    CloudInitSystem initSystem = CloudInitSystem::systemd;
    CloudPackageManager packageManager = CloudPackageManager::apt;
    std::optional<std::string> displayManager;
    std::vector<std::string> extraGroups;
    std::optional<LinuxAgentPayload> linuxAgent;

    bool operator==(const CloudInitSettings&) const = default;

    static constexpr std::string_view shareTag = "quillmoor";
    static constexpr std::string_view shareMountPoint = "/mnt/host";
    static constexpr std::string_view rosettaTag = "rosetta";
    static constexpr std::string_view rosettaMountPoint = "/media/rosetta";

    static CloudInitSettings make(const CloudImage& image, const UUID& vmID, std::string_view vmName,
        std::string username, std::string fullName, std::optional<std::string> passwordHash,
        std::vector<std::string> sshKeys, std::optional<std::string> timezone, bool installDesktop, bool rosetta);

    // Why the settings can't make a usable account; empty when they can.
    std::vector<std::string> problems() const;
};

namespace CloudRecipes {
    // Adds a recipe's packages and groups once each; a desktop recipe replaces the desktop packages
    // and turns the desktop on.
    void apply(const CloudRecipe& recipe, CloudInitSettings& settings);
}

}
