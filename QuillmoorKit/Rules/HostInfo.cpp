/*
 * Gathers the host's facts into a HostInfo, and answers from them which engine a guest gets and
 * how the value hashes.
 */
#include "QuillmoorKit/Rules/HostInfo.h"

#include "Platform/Host/Host.h"
#include "QuillmoorKit/Configuration/VMSupport.h"

#include <functional>
#include <string>

namespace qm {

namespace {

    // The architecture this program runs as: the guests the host runs natively are of this kind.
    constexpr CPUArch buildArch()
    {
#if defined(__aarch64__)
        return CPUArch::arm64;
#else
        return CPUArch::x86_64;
#endif
    }

}

HostInfo HostInfo::current()
{
    HostInfo host;
    host.cpuCount = Host::cpuCount();
    // Shifting by 20 divides by 1,048,576: 8,589,934,592 bytes become 8192.
    host.memoryMB = static_cast<int64_t>(Host::physicalMemoryBytes() >> 20);
    host.arch = buildArch();
    host.osVersion = OSVersion(Host::osVersionComponents());
    return host;
}

bool HostInfo::runsInAppleVirtualization(GuestOS guest) const
{
    return VMSupport::engine(guest, arch, arch) == VMEngine::appleVirtualization;
}

}

size_t std::hash<qm::HostInfo>::operator()(const qm::HostInfo& host) const noexcept
{
    // Covers the same four fields as operator==. Equal versions must hash alike, or equal hosts
    // would land in different buckets.
    size_t h = std::hash<int64_t>()(host.cpuCount);
    h = h * 1099511628211ull ^ std::hash<int64_t>()(host.memoryMB);
    h = h * 1099511628211ull ^ std::hash<std::string_view>()(qm::toString(host.arch));
    return h * 1099511628211ull ^ host.osVersion.hash();
}
