/*
 * Records which devices a configuration gives a machine, and adapts a configuration to such a
 * record so that a saved state can be resumed. restorableConfig first rejects a state that doesn't
 * fit, then applies the recorded layout. The adapted configuration carries that layout along, and
 * later calls here consult it.
 */
#include "QuillmoorKit/Library/DeviceLayout.h"

#include <sys/stat.h>

namespace qm::DeviceLayout {

SavedDeviceLayout forConfig(const VMConfig& config, int64_t hostMajorVersion)
{
    SavedDeviceLayout layout;
    layout.clipboardSharing = config.clipboardSharing;
    layout.serialConsole = config.serialConsole();
    layout.sharedFolderDevice = hasSharedFolderDevice(config);
    layout.usbController = hostMajorVersion >= 15 && config.wantsUSBController();
    if (config.guest() == GuestOS::linux) {
        const auto& restored = config.restoredDeviceLayout;
        // A restored layout without the socket keeps it absent; a new Linux machine gets it.
        if (!restored || restored->linuxAgentSocket == true)
            layout.linuxAgentSocket = true;
    }
    if (config.attachesLinuxToolsDisc())
        layout.linuxToolsDisc = true;
    struct stat info { };
    // Media whose file is gone isn't recorded.
    if (config.installerMedia && ::stat(config.installerMedia->path.c_str(), &info) == 0)
        layout.installerDisc = config.installerMedia;
    return layout;
}

bool hasSharedFolderDevice(const VMConfig& config)
{
    if (config.restoredDeviceLayout)
        return config.restoredDeviceLayout->sharedFolderDevice;
    return !config.sharedFolders.empty();
}

VMConfig applyingDeviceLayout(const VMConfig& config, const std::optional<SavedDeviceLayout>& layout)
{
    if (!layout)
        return config;
    VMConfig adapted = config;
    adapted.clipboardSharing = layout->clipboardSharing;
    adapted.setSerialConsole(layout->serialConsole);
    if (!layout->sharedFolderDevice)
        adapted.sharedFolders.clear();
    adapted.installerMedia = layout->installerDisc;
    // Keeps the shared-folder device present even when the configuration has no folders left.
    adapted.restoredDeviceLayout = layout;
    return adapted;
}

std::optional<VMConfig> restorableConfig(const VMConfig& config, const SavedStateInfo& info)
{
    if (info.incompatibility(config))
        return std::nullopt;
    auto disc = info.installerDisc();
    if (!disc)
        return applyingDeviceLayout(config, info.devices);
    if (!info.devices) {
        VMConfig adapted = config;
        adapted.installerMedia = disc;
        return adapted;
    }
    auto layout = *info.devices;
    // Set on the copy because applyingDeviceLayout replaces the installer media with the layout's
    // disc, and would otherwise drop this one.
    layout.installerDisc = disc;
    return applyingDeviceLayout(config, layout);
}

}
