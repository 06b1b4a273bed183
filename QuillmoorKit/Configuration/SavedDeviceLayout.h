#pragma once

#include "QuillmoorKit/Configuration/AttachedMedia.h"

#include <optional>

namespace qm {

// The devices a VM had when its state was saved; a resumed VM must get the same ones.
struct SavedDeviceLayout {
    bool clipboardSharing = false;
    bool serialConsole = false;
    bool sharedFolderDevice = false;
    std::optional<bool> usbController; // absent in layouts recorded before it was known
    std::optional<bool> linuxAgentSocket; // written as true or left out
    std::optional<bool> linuxToolsDisc; // written as true or left out
    std::optional<AttachedMedia> installerDisc;

    bool operator==(const SavedDeviceLayout&) const = default;

    // The three plain flags are required; the others may be missing or null.
    static SavedDeviceLayout fromJson(const Json& json);
    Json toJson() const;
};

}
