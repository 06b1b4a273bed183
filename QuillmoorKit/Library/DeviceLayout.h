#pragma once

#include "QuillmoorKit/Bundles/SavedStateInfo.h"
#include "QuillmoorKit/Configuration/SavedDeviceLayout.h"
#include "QuillmoorKit/Configuration/VMConfig.h"

#include <cstdint>
#include <optional>

// The devices recorded with a saved state, and how a configuration is made to match them so that
// the state can be resumed.
namespace qm::DeviceLayout {

// The layout this configuration gives on a host of that (macOS-equivalent) major version.
SavedDeviceLayout forConfig(const VMConfig& config, int64_t hostMajorVersion);

// Whether the machine gets the shared-folder device: the restored layout's say, else whether
// there is a shared folder.
bool hasSharedFolderDevice(const VMConfig& config);

// The configuration adapted to a recorded layout; unchanged without one.
VMConfig applyingDeviceLayout(const VMConfig& config, const std::optional<SavedDeviceLayout>& layout);

// The configuration to resume the saved state with, or none when the state no longer fits.
std::optional<VMConfig> restorableConfig(const VMConfig& config, const SavedStateInfo& info);

}
