#pragma once

#include "Platform/Core/Json.h"

#include <filesystem>
#include <optional>
#include <string>

namespace qm {

// Starting a Linux VM from a kernel (and RAM disk) copied into its bundle.
struct LinuxKernelBoot {
    static constexpr const char* kernelFileName = "Kernel";
    static constexpr const char* initrdFileName = "Initrd";

    std::string kernel; // file name inside the bundle
    std::optional<std::string> initialRamdisk; // file name inside the bundle
    std::string commandLine;

    bool operator==(const LinuxKernelBoot&) const = default;

    std::filesystem::path kernelURL(const std::filesystem::path& bundle) const { return bundle / kernel; }
    std::optional<std::filesystem::path> initialRamdiskURL(const std::filesystem::path& bundle) const;
    // The first problem: a name that leads outside the bundle (checked before anything is looked
    // up), then a missing kernel, then a missing RAM disk. None when both are in place.
    std::optional<std::string> missingFileProblem(const std::filesystem::path& bundle) const;

    static LinuxKernelBoot fromJson(const Json& json);
    Json toJson() const;
};

}
