#pragma once

#include "Platform/Core/Date.h"
#include "QuillmoorKit/Provisioning/LinuxAgentPayload.h"

#include <filesystem>
#include <optional>
#include <string>

namespace qm {

// The disc that brings the guest agent to a Linux guest: the payload and a README.
struct LinuxToolsDisc {
    static constexpr std::string_view volumeLabel = "QUILLMOOR_TOOLS";
    static constexpr std::string_view title = "Quillmoor Linux Tools";

    static const std::string& readme();
    // "QuillmoorLinuxTools-<version or 0>.iso".
    static std::string fileName(const std::optional<std::string>& version);
    // The payload in disc order, then README.txt. Fails with the ISO writer's error.
    static std::string makeImage(Date date, const LinuxAgentPayload& payload);

    // The image of the payload in `folder`, made (atomically) only when missing: an image made from
    // another payload under the same version, or changed since it was written, is made again, as
    // its install script runs as root in guests. None when it can't be had.
    static std::optional<std::filesystem::path> imageURL(
        const LinuxAgentPayload& payload, const std::filesystem::path& folder);
};

// The application's payload: the "LinuxAgentTools" folder among the kit's resources; loaded once.
const std::optional<LinuxAgentPayload>& appLinuxAgentPayload();
// The application's tools disc in Application Support/Quillmoor/LinuxTools, or none.
std::optional<std::filesystem::path> linuxToolsDiscImageURL();

// The texts that install the agent in a guest.
struct LinuxAgentInstall {
    static constexpr std::string_view seedDiscScriptPath = "/var/lib/quillmoor/install-agent.sh";
    static constexpr std::string_view configPath = "/etc/quillmoor-agent.conf";

    // The one line a person types into the guest's terminal (138 characters).
    static const std::string& command();
    // The script the cloud-init seed writes: runs the installer from the seed disc itself.
    static std::string seedDiscScript();
    static std::string configText(const std::vector<LinuxAgentPayload::Mount>& mounts)
    {
        return LinuxAgentPayload::configText(mounts);
    }
};

}
