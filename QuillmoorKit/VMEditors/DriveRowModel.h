#pragma once

#include "QuillmoorKit/Configuration/DriveConfig.h"
#include "QuillmoorKit/Configuration/VMConfig.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qm {

// What one extra drive's line in the drives list shows and offers. Worked out afresh each time
// the line is drawn: the image's size is read from the disk, nothing is cached.
struct DriveRowModel {
    std::string symbol;
    std::string title;
    // The full reference, for the tooltip.
    std::string tooltip;
    std::string detail;
    std::vector<DriveInterface> offeredInterfaces;
    bool readOnlyToggleEnabled = true;
    // The image file "Show in Files" reveals; none hides the entry.
    std::optional<std::filesystem::path> revealPath;
    bool revealEnabled = false;
    std::string removeTitle;

    // `config` is the VM's loaded configuration, for its guest (Linux when none).
    static DriveRowModel make(const DriveConfig& drive, const std::filesystem::path& bundle,
        const std::optional<VMConfig>& config, const std::function<bool(const std::filesystem::path&)>& exists = {});

    // "Virtio", "USB Drive", "NVMe".
    static std::string interfaceLabel(DriveInterface interface);
    static std::string accessibilityLabel(const std::string& title) { return "Actions for " + title; }
    static constexpr const char* menuToolTip = "Interface, read-only and remove";
};

}
