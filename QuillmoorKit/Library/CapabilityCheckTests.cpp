/*
 * Checks the host texts, the clamping of a host to the layer's limits, the guest verdicts and the
 * rules for the library's volume. Nearly all inputs are fixed values, many placed right at a
 * limit; only HostFacts::current reads the real machine, so its results are checked loosely.
 */
#include "QuillmoorKit/Library/CapabilityCheck.h"
#include "QuillmoorKit/Library/HostFacts.h"

#include <gtest/gtest.h>

using namespace qm;

TEST(HostFacts, Texts)
{
    // The two blanks before "CPU" are deliberate: the short name must come out with single blanks
    // and none at its end.
    HostFacts facts { "Intel(R) Core(TM) i9-9880H  CPU @ 2.30GHz", 1, 17'179'869'184, CPUArch::x86_64, std::nullopt };
    EXPECT_EQ(facts.shortCPUName(), "Intel Core i9-9880H");
    EXPECT_EQ(facts.coresText(), "1 core");
    EXPECT_EQ(facts.memoryText(), "16 GB");
    EXPECT_EQ(facts.freeText(), std::nullopt);
    facts.cpuCount = 8;
    // Free space is counted in decimal units, while memory above is binary: 17,179,869,184 bytes
    // are 16 times 1024 cubed.
    facts.freeBytes = 250'000'000'000;
    EXPECT_EQ(facts.coresText(), "8 cores");
    EXPECT_EQ(facts.freeText(), "250 GB free");
    EXPECT_EQ((HostFacts { "Apple M2 Pro", 10, 0, CPUArch::arm64, {} }).shortCPUName(), "Apple M2 Pro");
    EXPECT_EQ((HostFacts { std::nullopt, 1, 0, CPUArch::x86_64, {} }).shortCPUName(), "x86-64");
    EXPECT_EQ((HostFacts { "", 1, 0, CPUArch::arm64, {} }).shortCPUName(), "Arm (arm64)");

    // The machine's own values vary, so they need only be above zero; the free bytes must come
    // back as given.
    auto current = HostFacts::current(42);
    EXPECT_GT(current.cpuCount, 0);
    EXPECT_GT(current.memoryBytes, 0u);
    EXPECT_EQ(current.freeBytes, 42);
}

TEST(HostFacts, Limited)
{
    HostInfo host { 16, 65536, CPUArch::x86_64, OSVersion(15, 0, 0) };
    // 16ull << 30 bytes are 16384 MB. With the added 2048 MB the limit is 18432, below the host's
    // 65536, so it applies.
    auto limited8 = limited(host, 8, 16ull << 30);
    EXPECT_EQ(limited8.cpuCount, 8);
    EXPECT_EQ(limited8.memoryMB, 16384 + 2048);
    // No processor maximum, and a memory maximum one byte short of 1 MB: both are ignored.
    EXPECT_EQ(limited(host, 0, 1'048'575), host);
    // Maximums above the host's own values must not raise them.
    EXPECT_EQ(limited(host, 64, 1ull << 40), host);
}

TEST(CapabilityCheck, GuestSupport)
{
    using V = GuestSupport::Verdict;
    auto intel = CapabilityCheck::guestSupport(CPUArch::x86_64, false);
    // Stops here on a wrong count, since the lines below index the list.
    ASSERT_EQ(intel.size(), 3u);
    EXPECT_EQ(intel[0],
        (GuestSupport { GuestOS::macOS, V::needsAppleSilicon, "macOS guests need an Apple silicon Mac; Linux works" }));
    EXPECT_EQ(intel[1], (GuestSupport { GuestOS::linux, V::available, "64-bit Intel distributions" }));
    EXPECT_EQ(intel[2], (GuestSupport { GuestOS::windows, V::later, "Needs QEMU's packages, which aren't installed" }));
    auto arm = CapabilityCheck::guestSupport(CPUArch::arm64, true);
    EXPECT_TRUE(arm[0].isAvailable());
    EXPECT_EQ(arm[1].detail, "Ubuntu, Fedora, Debian and more (arm64)");
    EXPECT_EQ(arm[2], (GuestSupport { GuestOS::windows, V::available, "Windows 11 with the optional engine" }));
    EXPECT_TRUE(OnboardingGate::shouldShow(0));
    // The current version is 1, so having seen version 1 is enough.
    EXPECT_FALSE(OnboardingGate::shouldShow(1));
}

TEST(LibraryLocationCheck, Rules)
{
    using T = LibraryLocationCheck::Tone;
    struct Case {
        std::optional<bool> cloning;
        std::optional<int64_t> available;
        LibraryLocationCheck expected;
    };
    // The amounts sit on the edges: 25,999,999,999 is still too little, exactly 26,000,000,000 is
    // merely tight, and exactly 80,000,000,000 is good. Low space wins even when cloning is
    // unknown, and unknown space brings no space warning.
    const std::vector<Case> cases {
        { true, 25'999'999'999, { T::warning, "Only 25 GB free. Choose a disk with more room." } },
        { std::nullopt, 25'999'999'999, { T::warning, "Only 25 GB free. Choose a disk with more room." } },
        { std::nullopt, 500'000'000'000, { T::neutral, "VMs are kept as .quillmoor packages in this folder." } },
        { false, 500'000'000'000, { T::warning, "Not APFS: snapshots and clones will be full copies." } },
        { true, 26'000'000'000, { T::warning, "26 GB free: enough for Linux, tight for macOS." } },
        { true, 80'000'000'000, { T::good, "APFS: snapshots and clones take almost no extra space." } },
        { true, std::nullopt, { T::good, "APFS: snapshots and clones take almost no extra space." } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(LibraryLocationCheck::evaluate({ "Disk", c.cloning, c.available }), c.expected) << c.expected.message;
}
