#pragma once

#include "Platform/Core/Date.h"
#include "Platform/Core/Error.h"
#include "Platform/Core/UUID.h"
#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/Provisioning/CloudInitSettings.h"
#include "QuillmoorKit/Provisioning/ISO9660Writer.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Settings the seed builder refuses: a user or group name that isn't a plain account name (it would
// reach the guest's shell and sudoers), or an account nobody could log in to.
class SeedSettingsError : public Error {
public:
    explicit SeedSettingsError(std::vector<std::string> problems);
    const std::vector<std::string>& problems() const noexcept { return m_problems; }

private:
    std::vector<std::string> m_problems;
};

// The cloud-init seed documents and the seed disc "CloudInit.iso" of a VM bundle.
namespace CloudInitSeed {

    inline constexpr std::string_view fileName = "CloudInit.iso";
    inline constexpr std::string_view volumeName = "cidata";

    // "quillmoor-" + the UUID in lower case.
    std::string instanceID(const UUID& vmID);

    // A YAML double-quoted scalar; every character outside YAML's printable set, and the line
    // breaks YAML would fold, is escaped.
    std::string yamlQuoted(std::string_view text);

    std::string userData(const CloudInitSettings& settings);
    std::string metaData(const CloudInitSettings& settings);
    std::string metaData(std::string_view instanceID, std::string_view hostname);
    // DHCP on the card with this address, renamed to its address-based name ("enx" + 12 hex digits) so
    // that every renderer cloud-init has can configure it.
    std::string networkConfig(std::string_view macAddress);

    // Building blocks of the user-data.
    std::vector<std::string> writeFile(std::string_view path, std::string_view permissions, std::string_view content);
    std::string fstabCommand(std::string_view fstabLine);
    std::string openRCDesktopCommand(std::string_view service);
    // The script that installs the agent from the mounted seed disc.
    std::string agentInstallScript();
    // Mounts the shared folders only where the VM has them (a virtio file system device), so that
    // a VM without shares has no failed mount at boot.
    std::string shareMountCommand();
    // The udev rule that has systemd mount the shared folders when that device appears.
    std::string shareMountRule();

    // user-data, meta-data, network-config (when enabled), then the agent's disc files. Refuses
    // settings with problems or a group that is neither an account name nor a system group.
    std::vector<ISO9660Writer::File> files(const CloudInitSettings& settings);
    std::string makeISO(const CloudInitSettings& settings, Date date);

    std::filesystem::path discURL(const std::filesystem::path& bundle);
    bool hasDisc(const std::filesystem::path& bundle);

    // The root files of a seed disc in our layout (Joliet names); none for anything else.
    std::optional<std::vector<ISO9660Writer::File>> readFiles(std::string_view image);

    // The disc with new meta-data and the first "hostname: " line of its user-data replaced. Given
    // a card's address, a network-config on the disc is made for that card instead.
    std::optional<std::string> rewrite(std::string_view image, std::string_view instanceID, std::string_view hostname,
        Date date, std::optional<std::string_view> macAddress = std::nullopt);

    // Gives a copied VM's seed its own identity. True when there is no disc or the new one was
    // written; false leaves the old disc untouched.
    bool renew(const std::filesystem::path& bundle, const UUID& vmID, std::string_view vmName,
        std::optional<std::string_view> macAddress = std::nullopt);
    // The same for a copy's configuration: its id, the name in its spec and its network card.
    bool renew(const std::filesystem::path& bundle, const VMConfig& config);
}

}
