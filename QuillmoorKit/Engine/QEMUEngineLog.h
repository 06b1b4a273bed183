#pragma once

#include "Platform/Core/FileIO.h"
#include "QuillmoorKit/Engine/QEMUMachineConfig.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace qm {

// The engine's output file Engine.log in the VM's bundle, and the previous run's beside it.
namespace QEMUEngineLog {
    // The most of an old log that survives as "Engine.previous.log".
    inline constexpr uint64_t previousLimit = 1048576;

    std::filesystem::path previousURL(const std::filesystem::path& log);
    // Sets a non-empty log aside as "Engine.previous.log" (only its newest 1 MiB); never fails.
    void rotate(const std::filesystem::path& log);
    // A new, empty log open for appending. Throws FileError.
    FileDescriptor openForWriting(const std::filesystem::path& log);
}

// Whether a Windows VM is still at the point where its installer disc must be booted, and when
// to press Return for it.
namespace QEMUInstallerBoot {
    // A system disk with fewer bytes allocated than this counts as not yet installed.
    inline constexpr uint64_t emptyDiskLimit = 67108864;

    // The bytes the file occupies on disk; nothing when stat fails.
    std::optional<uint64_t> allocatedBytes(const std::filesystem::path& file);
    bool shouldPressKeys(const QEMUMachineConfig& config, std::optional<uint64_t> allocatedBytes);
    // Seconds to wait before each press: 45 presses a second apart when emulated, else 15.
    std::vector<double> keyPressDelays(bool emulated);
}

}
