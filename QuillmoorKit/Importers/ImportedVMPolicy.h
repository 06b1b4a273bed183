#pragma once

#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/Engine/QEMUMachineConfig.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm {

// What was taken out of a VM that came from outside, in user words.
struct ImportedVMReview {
    std::vector<std::string> removed;

    bool isEmpty() const { return removed.empty(); }
    // The note shown after adding the VM; none when nothing was removed.
    std::optional<std::string> message(const std::string& name) const;
    bool operator==(const ImportedVMReview&) const = default;
};

// Keeps a bundle made elsewhere inside its own folder: settings that point at this host's files
// are taken out, and downloads chosen by the bundle's author never start unasked.
namespace ImportedVMPolicy {

    // The last error given to a pending install that came from outside, so that it waits for the
    // user's retry instead of downloading at launch.
    inline constexpr const char* pendingDownloadText
        = "This VM came from outside, so its download waits for you. Choose Retry to start it.";

    // The last error of the pending install an exported VM carries in place of its installer disc,
    // whose path and size it keeps: where that disc is still there, the import attaches it again.
    inline constexpr const char* installerStayedText = "The installer disc stayed on the computer this VM came from.";

    std::pair<VMConfig, std::vector<std::string>> stripConfig(const VMConfig& config);
    std::pair<QEMUMachineConfig, std::vector<std::string>> stripQEMU(const QEMUMachineConfig& config);

    // Cleans the bundle's Config.json (and QEMU.json) in place, and those of every folder in its
    // snapshots folder; rewrites only what changed. Throws VMConfigError ("Config.json is
    // missing") or the decoder's and writer's errors, and DiskImageError for a qcow2 disk (the
    // package's or a snapshot's) that names another file.
    ImportedVMReview review(const std::filesystem::path& bundle);

    // The bundle-relative paths of its symbolic links, sorted. Never throws.
    std::vector<std::string> filesOutsideBundle(const std::filesystem::path& bundle);

}

}
