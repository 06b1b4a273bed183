#pragma once

#include "QuillmoorKit/Configuration/CPUArch.h"
#include "QuillmoorKit/Rules/HostInfo.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qm {

// Facts about this host as shown to the user before the first VM is made.
struct HostFacts {
    std::optional<std::string> chip;
    int64_t cpuCount = 0;
    uint64_t memoryBytes = 0;
    CPUArch arch = CPUArch::x86_64;
    std::optional<int64_t> freeBytes;

    bool operator==(const HostFacts&) const = default;

    // Read from the running system; `freeBytes` is the caller's.
    static HostFacts current(std::optional<int64_t> freeBytes);

    // The chip's name without marks, "CPU" and clock speed.
    std::string shortCPUName() const;
    std::string coresText() const;
    std::string memoryText() const;
    // "<size> free", or none when unknown.
    std::optional<std::string> freeText() const;
};

// The host limited to what the virtualization layer allows: at most `maximumCPUs` processors and
// the layer's maximum memory plus 2048 MB. Zero or tiny maximums leave the host's values.
HostInfo limited(const HostInfo& host, int64_t maximumCPUs, uint64_t maximumMemoryBytes);

}
