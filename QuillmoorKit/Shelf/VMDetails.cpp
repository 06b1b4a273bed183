#include "QuillmoorKit/Shelf/VMDetails.h"

#include "QuillmoorKit/Configuration/VMRunEngine.h"
#include "QuillmoorKit/Rules/VMFormat.h"
#include "QuillmoorKit/Rules/VMSpecLimits.h"

namespace qm {

namespace {

    std::string guestName(GuestOS guest)
    {
        switch (guest) {
        case GuestOS::macOS:
            return "macOS";
        case GuestOS::linux:
            return "Linux";
        case GuestOS::windows:
            return "Windows";
        default:
            return "Other";
        }
    }

    std::vector<VMDetailRow::Issue> issuesFor(VMSpec::Issue::Field field, const std::vector<VMSpec::Issue>& issues)
    {
        std::vector<VMDetailRow::Issue> lines;
        for (const auto& issue : VMSpecLimits::forField(field, issues))
            lines.push_back({ VMSpecLimits::message(issue), issue.kind == VMSpec::Issue::Kind::lowFreeSpace });
        return lines;
    }

}

std::string VMDetails::diskValue(int64_t diskGB, const std::optional<BundleUsage>& disk)
{
    int64_t diskBytes = 0;
    if (__builtin_mul_overflow(diskGB, int64_t(1'000'000'000), &diskBytes) || diskBytes < 0)
        return "\u2014";
    if (!disk)
        return VMFormat::bytes(diskBytes);
    // The same measure as the storage page's: the disk's files, not the whole package.
    auto size = disk->diskConfigured > 0 ? disk->diskConfigured : diskBytes;
    return VMFormat::bytes(disk->diskAllocated) + " used of " + VMFormat::bytes(size);
}

bool VMDetails::showsDiscRow(const VMConfig& config)
{
    return VMRunEngines::forConfig(config) == VMRunEngine::vz;
}

std::vector<VMDetailRow> VMDetails::rows(const VMConfig& config, const HostInfo& host,
    const std::optional<BundleUsage>& disk, std::optional<int64_t> savedStateBytes)
{
    const auto& spec = config.spec;
    auto issues = VMSpecLimits::issues(spec, host.cpuCount, host.memoryMB);
    std::string system = guestName(spec.guest);
    if (config.osVersion && !config.osVersion->empty())
        system += " " + *config.osVersion;
    // Named by the architecture, not a maker: AMD and Intel processors both run x86-64 VMs.
    std::string arch = spec.arch == CPUArch::arm64 ? "Arm (arm64)" : "x86-64 (amd64)";
    if (spec.arch != host.arch)
        arch += ", emulated";
    std::vector<VMDetailRow> rows {
        { "System", system, false, {} },
        { "Architecture", arch, false, {} },
        { "Cores", VMFormat::cores(spec.cpuCount), false, issuesFor(VMSpec::Issue::Field::cpu, issues) },
        { "Memory", VMFormat::memory(spec.memoryMB), false, issuesFor(VMSpec::Issue::Field::memory, issues) },
        { "Disk", diskValue(spec.diskGB, disk), false, issuesFor(VMSpec::Issue::Field::disk, issues) },
        { "Network", config.networkSummary(), false, {} },
        { "MAC Address", config.network.macAddress, true, {} },
    };
    if (savedStateBytes)
        rows.push_back({ "Saved State", VMFormat::bytes(*savedStateBytes), false, {} });
    return rows;
}

std::optional<InspectorNotice> VMDetails::storageWarning(const LibraryVolumeInfo& volume)
{
    if (volume.availableBytes && *volume.availableBytes < 15'000'000'000)
        return InspectorNotice { "Only " + std::to_string(*volume.availableBytes / 1'000'000'000)
                + " GB free on the disk that holds your VMs.",
            "externaldrive.badge.exclamationmark", VMStatus::Tone::paused };
    if (volume.supportsCloning == false)
        return InspectorNotice { "This disk can't share blocks between files as Btrfs and XFS with reflink can, "
                                 "so clones and snapshots will be full copies.",
            "externaldrive", VMStatus::Tone::none };
    return std::nullopt;
}

std::optional<InspectorNotice> VMDetails::accelerationWarning(const std::optional<std::string>& kvmProblem)
{
    if (!kvmProblem)
        return std::nullopt;
    return InspectorNotice { *kvmProblem, "cpu", VMStatus::Tone::paused };
}

}
