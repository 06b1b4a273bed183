/*
 * Builds VM settings and minimal packages on disk, so that tests can start from a known state.
 */
#pragma once

#include "Platform/Core/FileIO.h"
#include "QuillmoorKit/Configuration/VMConfig.h"

#include <filesystem>
#include <string>

namespace qm::BundleTestSupport {

// Each call draws a new UUID, so two configs with the same name still differ. The guest and CPU
// are fixed, whatever the host.
inline VMConfig config(const std::string& name, int64_t diskGB = 1)
{
    auto spec = VMSpec::defaults(GuestOS::linux, CPUArch::x86_64);
    spec.name = name;
    spec.diskGB = diskGB;
    return VMConfig(UUID::random(), spec, std::nullopt);
}

// A package folder holding just a Config.json.
inline std::filesystem::path package(
    const std::filesystem::path& folder, const std::string& fileName, const VMConfig& config)
{
    auto url = folder / fileName;
    std::filesystem::create_directories(url);
    FileIO::writeAtomically(url / "Config.json", config.jsonData());
    return url;
}

inline std::string read(const std::filesystem::path& path)
{
    return FileIO::read(path);
}

}
