/*
 * Holds the size rules for a VM: each guest's minimum memory and disk, the checks that turn a spec
 * and host figures into issues, and the fitting that adjusts a spec to a host. Every function
 * works from its arguments alone and keeps no state. `allIssues` joins the host checks and the
 * free-space check, and `message` then words each issue from the amounts stored in it.
 * `recommended` passes a guest's defaults through `fittedToHost`, which draws on the same
 * minimums, reserve and margin as the checks.
 */
#include "QuillmoorKit/Rules/VMSpecLimits.h"

#include "QuillmoorKit/Rules/VMFormat.h"

#include <algorithm>
#include <cmath>

namespace qm::VMSpecLimits {

int64_t minimumMemoryMB(GuestOS guest)
{
    switch (guest) {
    case GuestOS::macOS:
    case GuestOS::windows:
        return 4096;
    case GuestOS::linux:
        return 1024;
    case GuestOS::other:
        return 512;
    }
    return 512;
}

int64_t minimumDiskGB(GuestOS guest)
{
    switch (guest) {
    case GuestOS::macOS:
    case GuestOS::windows:
        return 64;
    case GuestOS::linux:
        return 16;
    case GuestOS::other:
        return 4;
    }
    return 4;
}

int64_t neededFreeGB(GuestOS guest)
{
    return minimumDiskGB(guest) + freeSpaceMarginGB;
}

std::vector<VMSpec::Issue> issues(const VMSpec& spec, int64_t hostCPUs, int64_t hostMemoryMB)
{
    using Issue = VMSpec::Issue;
    // The checks are independent, so one spec can fail in both directions: 4000 MB for Windows on
    // a 3000 MB host is below 4096 and also above 3000 - 2048 = 952.
    std::vector<Issue> found;
    if (spec.cpuCount <= 0)
        found.push_back(Issue::noCPUs());
    if (hostCPUs < spec.cpuCount)
        found.push_back(Issue::moreCPUsThanHost(hostCPUs));
    if (spec.memoryMB < minimumMemoryMB(spec.guest))
        found.push_back(Issue::tooLittleMemory(minimumMemoryMB(spec.guest)));
    // The difference can be zero or negative on a small host and is stored as it is; `message` has
    // its own text for amounts below 1.
    if (hostMemoryMB - hostReserveMB < spec.memoryMB)
        found.push_back(Issue::tooMuchMemory(hostMemoryMB - hostReserveMB));
    if (spec.diskGB < minimumDiskGB(spec.guest))
        found.push_back(Issue::diskTooSmall(minimumDiskGB(spec.guest)));
    return found;
}

std::optional<VMSpec::Issue> freeSpaceIssue(const VMSpec& spec, std::optional<int64_t> freeGB)
{
    // Unknown free space raises no issue. The comparison uses the guest's minimum disk, not
    // `spec.diskGB`: an 80 GB macOS disk passes with 74 GB free.
    if (!freeGB || *freeGB >= neededFreeGB(spec.guest))
        return std::nullopt;
    return VMSpec::Issue::lowFreeSpace(*freeGB, neededFreeGB(spec.guest));
}

std::vector<VMSpec::Issue> allIssues(
    const VMSpec& spec, int64_t hostCPUs, int64_t hostMemoryMB, std::optional<int64_t> freeGB)
{
    auto found = issues(spec, hostCPUs, hostMemoryMB);
    if (auto space = freeSpaceIssue(spec, freeGB))
        found.push_back(*space);
    return found;
}

std::vector<VMSpec::Issue> forField(VMSpec::Issue::Field field, const std::vector<VMSpec::Issue>& issues)
{
    std::vector<VMSpec::Issue> matching;
    std::copy_if(issues.begin(), issues.end(), std::back_inserter(matching),
        [&](const VMSpec::Issue& issue) { return issue.field() == field; });
    return matching;
}

bool anyBlocking(const std::vector<VMSpec::Issue>& issues)
{
    return std::any_of(issues.begin(), issues.end(), [](const VMSpec::Issue& issue) { return issue.isBlocking(); });
}

std::string message(const VMSpec::Issue& issue)
{
    using Kind = VMSpec::Issue::Kind;
    switch (issue.kind) {
    case Kind::moreCPUsThanHost:
        return "This computer has " + std::to_string(issue.amount) + (issue.amount == 1 ? " core." : " cores.");
    case Kind::tooLittleMemory:
        return "Needs at least " + VMFormat::memory(issue.amount) + ".";
    case Kind::tooMuchMemory:
        if (issue.amount < 1)
            return "This computer doesn't have enough memory.";
        return "Keep it under " + VMFormat::memory(issue.amount) + " so Linux has room.";
    case Kind::diskTooSmall:
        return "Needs at least " + std::to_string(issue.amount) + " GB.";
    case Kind::lowFreeSpace:
        return "Only " + std::to_string(issue.amount) + " GB free on this disk; about " + std::to_string(issue.neededGB)
            + " GB is needed.";
    case Kind::noCPUs:
        return "Needs at least 1 core.";
    }
    return {};
}

int64_t maximumMemoryMB(int64_t hostMemoryMB)
{
    return std::max<int64_t>(hostMemoryMB - hostReserveMB, 0);
}

VMSpec fittedToHost(const VMSpec& spec, int64_t hostCPUs, int64_t hostMemoryMB, std::optional<int64_t> freeGB)
{
    VMSpec fitted = spec;
    int64_t minimumMemory = minimumMemoryMB(spec.guest);
    int64_t minimumDisk = minimumDiskGB(spec.guest);

    // Leave the host a core when it has a few.
    int64_t cpuCeiling = hostCPUs >= 3 ? hostCPUs - 1 : hostCPUs;
    // Also covers a host count of zero or less, which keeps the ceiling from dropping below the
    // one core each VM needs.
    if (cpuCeiling < 2)
        cpuCeiling = 1;
    fitted.cpuCount = std::min(std::max<int64_t>(fitted.cpuCount, 1), cpuCeiling);

    // At most half the host's memory and never into the host's reserve, but the guest's minimum wins.
    int64_t memoryCeiling = std::max(hostMemoryMB / 1024 * 512, minimumMemory);
    // Dividing first drops any part of a gigabyte: 3000 MB gives 2 * 512 = 1024.
    fitted.memoryMB = std::min(fitted.memoryMB, memoryCeiling);
    fitted.memoryMB = std::min(fitted.memoryMB, hostMemoryMB - hostReserveMB);
    // Must come after both caps. Linux on a 2048 MB host is cut to 0 by the reserve and raised
    // here to 1024, so a fitted spec can still draw `tooMuchMemory`.
    fitted.memoryMB = std::max(fitted.memoryMB, minimumMemory);

    if (freeGB && *freeGB - freeSpaceMarginGB < fitted.diskGB)
        fitted.diskGB = std::max(*freeGB - freeSpaceMarginGB, minimumDisk);
    // Raises a disk that was too small from the start, even when free space is unknown.
    fitted.diskGB = std::max(fitted.diskGB, minimumDisk);
    return fitted;
}

VMSpec recommended(GuestOS guest, CPUArch arch, int64_t hostCPUs, int64_t hostMemoryMB, std::optional<int64_t> freeGB)
{
    return fittedToHost(VMSpec::defaults(guest, arch), hostCPUs, hostMemoryMB, freeGB);
}

int64_t roundedMemory(int64_t megabytes)
{
    // 768 / 512 = 1.5 rounds to 2, giving 1024; 3800 / 512 is about 7.4 and gives 3584.
    auto rounded = static_cast<int64_t>(std::round(double(megabytes) / 512)) * 512;
    return std::max<int64_t>(rounded, 512);
}

}
