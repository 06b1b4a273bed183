/*
 * Checks the size limits through tables of specs and hosts, then the host description they are
 * used with. The issue table runs each spec through `allIssues` and feeds the result to `message`,
 * so order and wording are tested together. The fitting table compares the adjusted sizes and
 * confirms that name and guest survive. The `HostInfo` tests cover equality with hashing, a
 * reading of the machine running the test, and which guests each architecture accepts.
 */
#include "QuillmoorKit/Rules/HostInfo.h"
#include "QuillmoorKit/Rules/VMSpecLimits.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <unordered_set>

using namespace qm;
using Issue = VMSpec::Issue;

namespace {

// Fixes the name and architecture so that rows state just the guest and the three sizes, in the
// order cores, memory in MB, disk in GB.
VMSpec spec(GuestOS guest, int64_t cpus, int64_t memoryMB, int64_t diskGB)
{
    return { "VM", guest, CPUArch::arm64, cpus, memoryMB, diskGB };
}

}

TEST(VMSpecLimits, IssuesInOrderWithTheirTexts)
{
    struct Row {
        const char* what;
        VMSpec spec;
        int64_t hostCPUs;
        int64_t hostMemoryMB;
        // Empty braces in a row mean the free space is unknown, which differs from 0 GB free:
        // unknown adds no issue, while 0 would add `lowFreeSpace`.
        std::optional<int64_t> freeGB;
        std::vector<Issue> issues;
        std::vector<std::string> messages;
    };
    const Row rows[] = {
        { "no CPUs on a 1-CPU host", spec(GuestOS::linux, 0, 2048, 32), 1, 16384, {}, { Issue::noCPUs() },
            { "Needs at least 1 core." } },
        { "more CPUs than host", spec(GuestOS::linux, 12, 2048, 32), 8, 16384, {}, { Issue::moreCPUsThanHost(8) },
            { "This computer has 8 cores." } },
        { "one-core host", spec(GuestOS::linux, 2, 2048, 32), 1, 16384, {}, { Issue::moreCPUsThanHost(1) },
            { "This computer has 1 core." } },
        { "too much memory", spec(GuestOS::linux, 2, 15000, 32), 8, 16384, {}, { Issue::tooMuchMemory(14336) },
            { "Keep it under 14 GB so Linux has room." } },
        { "host without spare memory", spec(GuestOS::other, 1, 512, 8), 8, 2048, {}, { Issue::tooMuchMemory(0) },
            { "This computer doesn't have enough memory." } },
        { "linux too little memory", spec(GuestOS::linux, 2, 512, 32), 8, 16384, {}, { Issue::tooLittleMemory(1024) },
            { "Needs at least 1 GB." } },
        { "other with 512 MB", spec(GuestOS::other, 2, 512, 8), 8, 16384, {}, {}, {} },
        { "disk too small", spec(GuestOS::macOS, 4, 8192, 32), 8, 16384, {}, { Issue::diskTooSmall(64) },
            { "Needs at least 64 GB." } },
        { "low free space comes last", spec(GuestOS::macOS, 0, 8192, 80), 8, 16384, 73,
            { Issue::noCPUs(), Issue::lowFreeSpace(73, 74) },
            { "Needs at least 1 core.", "Only 73 GB free on this disk; about 74 GB is needed." } },
        { "enough free space", spec(GuestOS::macOS, 4, 8192, 80), 8, 16384, 74, {}, {} },
        { "free space unknown", spec(GuestOS::macOS, 4, 8192, 80), 8, 16384, {}, {}, {} },
        { "all five", spec(GuestOS::windows, -1, 4000, 10), -2, 3000, 5,
            { Issue::noCPUs(), Issue::moreCPUsThanHost(-2), Issue::tooLittleMemory(4096), Issue::tooMuchMemory(952),
                Issue::diskTooSmall(64), Issue::lowFreeSpace(5, 74) },
            { "Needs at least 1 core.", "This computer has -2 cores.", "Needs at least 4 GB.",
                "Keep it under 952 MB so Linux has room.", "Needs at least 64 GB.",
                "Only 5 GB free on this disk; about 74 GB is needed." } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto found = VMSpecLimits::allIssues(row.spec, row.hostCPUs, row.hostMemoryMB, row.freeGB);
        // Compares whole vectors, so a changed order of checks fails here just as a missing issue
        // or a wrong amount does.
        EXPECT_EQ(found, row.issues);
        std::vector<std::string> messages;
        for (const auto& issue : found)
            messages.push_back(VMSpecLimits::message(issue));
        EXPECT_EQ(messages, row.messages);
    }
}

TEST(VMSpecLimits, BlockingAndFields)
{
    // 26 is the 16 GB Linux minimum plus the 10 GB margin. Low free space on its own only warns,
    // so it must not block, and neither must an empty list.
    std::vector<Issue> warningOnly { Issue::lowFreeSpace(1, 26) };
    EXPECT_FALSE(VMSpecLimits::anyBlocking(warningOnly));
    EXPECT_FALSE(VMSpecLimits::anyBlocking({}));
    // The two core issues stand apart on purpose of the `forField` check below: the filter has to
    // skip the entries between them and keep the order of the rest.
    std::vector<Issue> mixed { Issue::noCPUs(), Issue::tooLittleMemory(1024), Issue::lowFreeSpace(1, 26),
        Issue::moreCPUsThanHost(2) };
    EXPECT_TRUE(VMSpecLimits::anyBlocking(mixed));
    EXPECT_EQ(VMSpecLimits::forField(Issue::Field::cpu, mixed),
        (std::vector<Issue> { Issue::noCPUs(), Issue::moreCPUsThanHost(2) }));
    EXPECT_EQ(VMSpecLimits::forField(Issue::Field::disk, mixed), (std::vector<Issue> { Issue::lowFreeSpace(1, 26) }));
    // 1024 - 2048 is negative and is clamped to 0, unlike the raw amount that `issues` stores in
    // `tooMuchMemory`.
    EXPECT_EQ(VMSpecLimits::maximumMemoryMB(1024), 0);
    EXPECT_EQ(VMSpecLimits::maximumMemoryMB(16384), 14336);
    EXPECT_EQ(VMSpecLimits::neededFreeGB(GuestOS::linux), 26);
    EXPECT_EQ(VMSpecLimits::neededFreeGB(GuestOS::other), 14);
}

TEST(VMSpecLimits, FittingToTheHost)
{
    struct Row {
        const char* what;
        VMSpec spec;
        int64_t hostCPUs;
        int64_t hostMemoryMB;
        std::optional<int64_t> freeGB;
        int64_t cpus, memoryMB, diskGB;
    };
    auto macOS = VMSpec::defaults(GuestOS::macOS, CPUArch::arm64);
    auto linux = VMSpec::defaults(GuestOS::linux, CPUArch::arm64);
    // In the small-host row, 4 cores become 3 to leave one for the host, memory is capped at half
    // of 8192, and the disk would be 50 - 10 = 40 but is held at the 64 GB minimum. In the row
    // with 30 GB free, 30 - 10 = 20 is above the Linux minimum of 16, so 20 stands.
    const Row rows[] = {
        { "roomy host keeps macOS defaults", macOS, 8, 16384, 500, 4, 8192, 80 },
        { "small host, disk back to the minimum", macOS, 4, 8192, 50, 3, 4096, 64 },
        { "two-core host", macOS, 2, 65536, {}, 2, 8192, 80 },
        { "one-core host", macOS, 1, 65536, {}, 1, 8192, 80 },
        { "zero-core host", macOS, 0, 65536, {}, 1, 8192, 80 },
        { "spec with 0 CPUs", spec(GuestOS::linux, 0, 2048, 32), 8, 16384, {}, 1, 2048, 32 },
        { "linux on 4096 MB", linux, 8, 4096, {}, 2, 2048, 32 },
        { "linux on 2048 MB: the minimum wins", linux, 8, 2048, {}, 2, 1024, 32 },
        { "memory never grows", spec(GuestOS::linux, 2, 1500, 32), 8, 65536, {}, 2, 1500, 32 },
        { "disk shrinks to free space less the margin", linux, 8, 16384, 30, 2, 4096, 20 },
        { "disk below minimum is raised", spec(GuestOS::linux, 2, 2048, 4), 8, 16384, {}, 2, 2048, 16 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto fitted = VMSpecLimits::fittedToHost(row.spec, row.hostCPUs, row.hostMemoryMB, row.freeGB);
        EXPECT_EQ(fitted.cpuCount, row.cpus);
        EXPECT_EQ(fitted.memoryMB, row.memoryMB);
        EXPECT_EQ(fitted.diskGB, row.diskGB);
        // Fitting may alter the three sizes only; a lost name or guest would otherwise go
        // unnoticed, since the columns cover just the numbers.
        EXPECT_EQ(fitted.name, row.spec.name);
        EXPECT_EQ(fitted.guest, row.spec.guest);
    }
    // Traces the whole path from the defaults: 4 host cores leave 3, half of 8192 MB is 4096,
    // which is also the Windows minimum, and 50 GB free falls back to the 64 GB minimum.
    auto recommended = VMSpecLimits::recommended(GuestOS::windows, CPUArch::x86_64, 4, 8192, 50);
    EXPECT_EQ(recommended, (VMSpec { "Windows", GuestOS::windows, CPUArch::x86_64, 3, 4096, 64 }));
}

TEST(VMSpecLimits, RoundedMemory)
{
    // 767 and 768 sit on either side of the halfway point at 1.5 steps of 512. Zero and negative
    // input end at the floor of 512.
    const std::pair<int64_t, int64_t> rows[] = { { 100, 512 }, { 767, 512 }, { 768, 1024 }, { 3800, 3584 },
        { 4000, 4096 }, { 4097, 4096 }, { 0, 512 }, { -900, 512 } };
    for (auto [in, out] : rows)
        EXPECT_EQ(VMSpecLimits::roundedMemory(in), out) << in;
}

TEST(HostInfo, EqualityIgnoresTrailingZeroComponents)
{
    // The two versions have different component counts but must be equal, and equal values must
    // also hash alike, or the unordered set below could hold both.
    HostInfo a { 8, 16384, CPUArch::arm64, OSVersion(std::vector<int64_t> { 14 }) };
    HostInfo b { 8, 16384, CPUArch::arm64, OSVersion(std::vector<int64_t> { 14, 0, 0 }) };
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<HostInfo>()(a), std::hash<HostInfo>()(b));
    HostInfo c = a;
    c.osVersion = OSVersion(std::vector<int64_t> { 14, 1 });
    EXPECT_NE(a, c);
    // Starts again from `a`, so that the next inequality rests on the architecture alone and not
    // on the version changed before.
    c = a;
    c.arch = CPUArch::x86_64;
    EXPECT_NE(a, c);
    std::unordered_set<HostInfo> set { a, b };
    EXPECT_EQ(set.size(), 1u);
}

TEST(HostInfo, CurrentReadsThisMachine)
{
    auto host = HostInfo::current();
    EXPECT_EQ(host.cpuCount, ::sysconf(_SC_NPROCESSORS_ONLN));
    auto pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGE_SIZE);
    // The factors are widened to unsigned 64 bits before multiplying, and the shift by 20 turns
    // bytes into whole megabytes, rounding down: 4194304 pages of 4096 bytes give 16384.
    EXPECT_EQ(host.memoryMB, int64_t((uint64_t(pages) * uint64_t(pageSize)) >> 20));
#if defined(__aarch64__)
    // The expected architecture follows the target the test is built for, so it is settled at
    // compile time.
    EXPECT_EQ(host.arch, CPUArch::arm64);
#else
    EXPECT_EQ(host.arch, CPUArch::x86_64);
#endif
    EXPECT_EQ(host.osVersion, OSVersion(15, 0, 0));
}

TEST(HostInfo, RunsInAppleVirtualization)
{
    // The hosts differ only in architecture. macOS is accepted on arm64 and refused on x86_64,
    // Linux is accepted on x86_64, and Windows is refused on both.
    HostInfo arm { 8, 16384, CPUArch::arm64, OSVersion(15, 0, 0) };
    HostInfo intel { 8, 16384, CPUArch::x86_64, OSVersion(15, 0, 0) };
    EXPECT_TRUE(arm.runsInAppleVirtualization(GuestOS::macOS));
    EXPECT_TRUE(arm.runsInAppleVirtualization(GuestOS::other));
    EXPECT_FALSE(arm.runsInAppleVirtualization(GuestOS::windows));
    EXPECT_FALSE(intel.runsInAppleVirtualization(GuestOS::macOS));
    EXPECT_TRUE(intel.runsInAppleVirtualization(GuestOS::linux));
    EXPECT_FALSE(intel.runsInAppleVirtualization(GuestOS::windows));
}
