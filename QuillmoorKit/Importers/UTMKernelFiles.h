#pragma once

#include "QuillmoorKit/Configuration/LinuxKernelBoot.h"
#include "QuillmoorKit/Importers/VMImportPlan.h"
#include "QuillmoorKit/Provisioning/PropertyList.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The kernel files of a UTM Linux VM that starts from a kernel rather than UEFI.
namespace qm::UTMKernelFiles {

struct Resolved {
    std::vector<VMImportPlan::BundleFile> files;
    LinuxKernelBoot kernelBoot;
    bool operator==(const Resolved&) const = default;
};

// An existing file named by a text value: inside the data folder only (an absolute path, or one
// that climbs out of it, counts as missing).
std::optional<std::filesystem::path> fileURL(const PropertyList* value, const std::filesystem::path& dataFolder);

// From the Apple engine's "Boot" settings. Throws VMImportError when a named file is missing.
Resolved resolve(const PropertyList& boot, const std::filesystem::path& dataFolder, const std::string& name);

}
