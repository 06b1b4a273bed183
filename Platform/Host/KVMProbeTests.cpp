#include "Platform/Core/FileIO.h"
#include "Platform/Host/Host.h"
#include "Platform/Host/KVMProbe.h"
#include "Platform/Testing/TemporaryFolder.h"

#include <cstdio>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qm;

TEST(KVMProbe, ProcessorFlags)
{
    struct Case {
        const char* text;
        const char* arch;
        bool offers;
    } cases[] = {
        { "processor\t: 0\nflags\t\t: fpu vme de pse vmx sse\n", "x86_64", true },
        { "flags\t\t: fpu svm lm\n", "x86_64", true },
        { "flags\t\t: fpu vme de pse sse\n", "x86_64", false },
        // A flag that merely contains the letters is not the flag.
        { "flags\t\t: fpu vmxabc svmx\n", "x86_64", false },
        { "", "x86_64", false },
        { "Features\t: fp asimd\n", "arm64", true },
    };
    for (auto& c : cases)
        EXPECT_EQ(KVMProbe::cpuOffersVirtualization(c.text, c.arch), c.offers) << c.text;
}

TEST(KVMProbe, ProbeStartOutcome)
{
    std::string broken = "KVM internal error. Suberror: 1\nextra data[0]: 0x0000000000000000\n"
                         "emulation failure\nRAX=0000000000000000\n";
    EXPECT_EQ(KVMProbe::internalErrorLine(broken), "KVM internal error. Suberror: 1");
    EXPECT_FALSE(KVMProbe::probeShowsUsable({ true, broken }));
    EXPECT_TRUE(KVMProbe::probeShowsUsable({ true, "" }));
    // An emulator that quit during the probe ("failed to initialize kvm") can't run guests.
    EXPECT_FALSE(KVMProbe::probeShowsUsable({ false, "qemu: failed to initialize kvm: Permission denied\n" }));
}

TEST(KVMProbe, DecisionIsCachedPerBoot)
{
    TemporaryFolder folder;
    auto cache = folder.path() / "cache" / "KVMProbe";
    int probes = 0;
    std::string boot = "boot-1";
    KVMProbe::ProbeResult outcome { true, "" };
    auto probe = [&] {
        ++probes;
        return std::optional(outcome);
    };
    std::string flags = Host::architecture() == "x86_64" ? "flags : vmx\n" : "";
    auto decide = [&](bool device) {
        return KVMProbe::decide(
            cache, [&] { return device; }, [&] { return flags; }, [&] { return boot; }, probe);
    };

    EXPECT_TRUE(decide(true));
    EXPECT_TRUE(decide(true));
    EXPECT_EQ(probes, 1);
    EXPECT_EQ(FileIO::read(cache), "boot-1 yes\n");

    // A new boot probes again.
    boot = "boot-2";
    outcome = { true, "KVM internal error. Suberror: 1\n" };
    EXPECT_FALSE(decide(true));
    EXPECT_FALSE(decide(true));
    EXPECT_EQ(probes, 2);

    // No device: no probe at all.
    boot = "boot-3";
    EXPECT_FALSE(decide(false));
    EXPECT_EQ(probes, 2);
}

TEST(KVMProbe, ProcessorWithoutExtensionsIsNeverProbed)
{
    if (Host::architecture() != "x86_64")
        GTEST_SKIP() << "the flags decide only on x86-64";
    TemporaryFolder folder;
    int probes = 0;
    bool usable = KVMProbe::decide(
        folder.path() / "KVMProbe", [] { return true; }, [] { return std::string("flags : fpu sse\n"); },
        [] { return std::string("b"); },
        [&] {
            ++probes;
            return std::optional(KVMProbe::ProbeResult { true, "" });
        });
    EXPECT_FALSE(usable);
    EXPECT_EQ(probes, 0);
}

TEST(KVMProbe, ThisHost)
{
    // Whatever the answer, it is the same when asked again, and a host without /dev/kvm says no.
    bool usable = KVMProbe::kvmUsable();
    EXPECT_EQ(KVMProbe::kvmUsable(), usable);
    if (::access("/dev/kvm", F_OK) != 0) {
        EXPECT_FALSE(usable);
        // The probe start itself sees the emulator refuse KVM and end.
        if (::access("/usr/bin/qemu-system-x86_64", X_OK) == 0) {
            auto result = KVMProbe::runProbeStart("/usr/bin/qemu-system-x86_64");
            ASSERT_TRUE(result);
            EXPECT_FALSE(result->ranUntilEnded);
            EXPECT_FALSE(KVMProbe::probeShowsUsable(*result));
        }
    }
    if (!usable)
        std::printf("KVM can't run guests here; guests are emulated (TCG)\n");
}

// A device the user can't open says why and how to get it: the group's own command where the
// group may use it, the administrator where only root may. Root opens anything, so has no problem.
TEST(KVMProbe, AccessProblemNamesTheGroupAndTheFix)
{
    TemporaryFolder folder;
    auto device = folder.path() / "kvm";
    FileIO::writeAtomically(device, "");
    std::string group = ::getgrgid(::getgid()) ? ::getgrgid(::getgid())->gr_name : "kvm";
    struct Case {
        mode_t mode;
        const char* expected;
    } cases[] = {
        { 0600, nullptr },
        { 0060, "“sudo usermod -aG " },
        { 0000, "Only the system's administrator may use " },
    };
    for (auto& c : cases) {
        ASSERT_EQ(::chmod(device.c_str(), c.mode), 0);
        auto problem = KVMProbe::accessProblem(device);
        if (!c.expected || ::geteuid() == 0 || ::getgid() == 0) {
            EXPECT_FALSE(problem) << std::oct << c.mode << ": " << problem.value_or("");
            continue;
        }
        ASSERT_TRUE(problem) << std::oct << c.mode;
        EXPECT_NE(problem->find(c.expected), std::string::npos) << *problem;
        EXPECT_NE(problem->find(device.string()), std::string::npos) << *problem;
        EXPECT_NE(problem->find("“" + group + "”"), std::string::npos) << *problem;
    }
    EXPECT_EQ(KVMProbe::notInGroupText("/dev/kvm", "kvm"),
        "You aren't in the “kvm” group, which may use /dev/kvm, so VMs run emulated, many times slower. To use "
        "KVM, run “sudo usermod -aG kvm $USER” in a terminal, then log out and log in again.");
    EXPECT_FALSE(KVMProbe::accessProblem(folder.path() / "missing"));

    // This host's own device, as this account sees it.
    std::printf("/dev/kvm for this account: %s\n", KVMProbe::accessProblem().value_or("usable or missing").c_str());
}
