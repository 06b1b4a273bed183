/*
 * Turns stored kernel settings into paths inside a VM's bundle, tells whether the files they name
 * can be used, and moves the settings to and from JSON.
 */
#include "QuillmoorKit/Configuration/LinuxKernelBoot.h"

#include "QuillmoorKit/Configuration/BundlePath.h"
#include "QuillmoorKit/Configuration/VMConfig.h"

namespace qm {

std::optional<std::filesystem::path> LinuxKernelBoot::initialRamdiskURL(const std::filesystem::path& bundle) const
{
    if (!initialRamdisk)
        return std::nullopt;
    return bundle / *initialRamdisk;
}

std::optional<std::string> LinuxKernelBoot::missingFileProblem(const std::filesystem::path& bundle) const
{
    // The name is tested by itself first, then the joined path, which catches a plain name that is
    // a link leading out of the bundle.
    auto isSafe = [&bundle](const std::string& name) {
        return BundlePath::isSafeFileName(name) && BundlePath::isInside(bundle / name, bundle);
    };
    if (!isSafe(kernel) || (initialRamdisk && !isSafe(*initialRamdisk)))
        return "Its Linux kernel settings name a file outside the VM.";
    std::error_code error;
    // With an error code exists() gives false when the lookup fails, so a file that can't be
    // looked up is reported as missing.
    if (!std::filesystem::exists(bundle / kernel, error))
        return "Its Linux kernel file (" + kernel + ") is missing from the VM.";
    if (initialRamdisk && !std::filesystem::exists(bundle / *initialRamdisk, error))
        return "Its initial RAM disk (" + *initialRamdisk + ") is missing from the VM.";
    return std::nullopt;
}

LinuxKernelBoot LinuxKernelBoot::fromJson(const Json& json)
{
    using namespace JsonRead;
    return { string(required(json, "kernel"), "kernel"), optionalString(json, "initialRamdisk"),
        string(required(json, "commandLine"), "commandLine") };
}

Json LinuxKernelBoot::toJson() const
{
    Json json { { "kernel", kernel }, { "commandLine", commandLine } };
    // Without a RAM disk the key is left out, not written as null.
    if (initialRamdisk)
        json["initialRamdisk"] = *initialRamdisk;
    return json;
}

}
