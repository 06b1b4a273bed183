#pragma once

#include "QuillmoorKit/Configuration/CPUArch.h"
#include "QuillmoorKit/Configuration/GuestOS.h"
#include "QuillmoorKit/Configuration/OSVersion.h"

#include <cstddef>
#include <cstdint>

namespace qm {

// The facts about this host that sizing decisions need.
struct HostInfo {
    int64_t cpuCount = 0;
    // Physical memory in MB of 1,048,576 bytes, rounded down.
    int64_t memoryMB = 0;
    CPUArch arch = CPUArch::x86_64;
    // The version capability checks compare against (15.0.0 on Linux: our virtualization layer offers what macOS 15
    // does).
    OSVersion osVersion;

    // Read from the running system.
    static HostInfo current();

    // Whether this host runs the guest in its own virtualization framework rather than the optional engine.
    bool runsInAppleVirtualization(GuestOS guest) const;

    // Versions compare by order, so 14 and 14.0 are the same.
    bool operator==(const HostInfo&) const = default;
};

}

template <> struct std::hash<qm::HostInfo> {
    size_t operator()(const qm::HostInfo& host) const noexcept;
};
