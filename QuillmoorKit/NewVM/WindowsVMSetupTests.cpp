/*
 * Checks the Windows and Intel Linux setups, first as plain values and then by building real
 * packages in a temporary folder. The value checks start from a setup without problems and change
 * one field at a time, so an exact match of the problem list shows that nothing else is reported.
 * The building parts need the engine's tools and are skipped where these are absent.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Testing/PeerProgram.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/NewVM/IntelLinuxSetup.h"
#include "QuillmoorKit/NewVM/NewVMTestSupport.h"
#include "QuillmoorKit/NewVM/WindowsVMSetup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace qm;
namespace fs = std::filesystem;

namespace {

// The limits in the cases below follow from these numbers: 8 cores and 16384 MB of memory.
const HostInfo host { 8, 16384, CPUArch::x86_64, {} };

// A setup that passes every check. The installer path needn't exist, since problems only asks
// whether it is empty. The password holds "<", ">" and "&" so that the answer file must escape it.
WindowsVMSetup ready()
{
    auto setup = WindowsVMSetup::suggested(host, 500, "ana");
    setup.installer = "/isos/Win11_24H2_English_x64.iso";
    setup.password = "pa<ss>&word";
    return setup;
}

}

TEST(WindowsVMSetup, ProblemsInTheOrderAPersonFixesThem)
{
    EXPECT_EQ(WindowsVMSetup::suggested(host, 500, "ana").cpuCount, 4);
    EXPECT_TRUE(ready().problems(host).empty());
    struct Case {
        const char* name;
        std::function<void(WindowsVMSetup&)> change;
        std::vector<std::string> problems;
    };
    // The core count of 9 is one above the host's 8. The driver path points nowhere, so the disc
    // check has to turn down a missing file.
    std::vector<Case> cases {
        { "no disc", [](auto& s) { s.installer.clear(); }, { "Choose a Windows disc image." } },
        { "not the driver disc", [](auto& s) { s.drivers = "/nowhere/virtio-win.iso"; },
            { "That file isn't the VirtIO driver disc." } },
        { "blank name", [](auto& s) { s.name = " "; }, { "Enter a name." } },
        { "name with a line break", [](auto& s) { s.name = "Win\n11"; },
            { "A name can't contain a line break or \u201C/\u201D." } },
        { "no user", [](auto& s) { s.userName = ""; }, { "Enter a user name." } },
        { "user with a bracket", [](auto& s) { s.userName = "ana[1]"; },
            { "A Windows user name has at most 20 characters and none of \" / \\ [ ] : ; | = , + * ? < > @ %." } },
        { "no password", [](auto& s) { s.password.clear(); }, { "Add a password so you can log in." } },
        { "too many cores", [](auto& s) { s.cpuCount = 9; }, { "This computer has 8 cores." } },
    };
    for (const auto& c : cases) {
        auto setup = ready();
        c.change(setup);
        EXPECT_EQ(setup.problems(host), c.problems) << c.name;
    }
    auto named = ready();
    // The second name is cut at 15 characters, in the middle of "RIG". Digits alone and signs
    // alone both end in the fallback name.
    for (auto [name, computer] : { std::pair { "Windows 11", "WINDOWS-11" },
             { "Büro PC — Test Rig Long", "B-RO-PC-TEST-RI" }, { "2024", "WINDOWS-VM" }, { "!!", "WINDOWS-VM" } }) {
        named.name = name;
        EXPECT_EQ(named.computerName(), computer) << name;
    }
}

TEST(WindowsVMSetup, TheAccountGoesOnlyIntoTheOwnersAnswerDisc)
{
    qm::testing::EngineFolder engine;
    if (!engine.ready)
        GTEST_SKIP() << "qemu-img or OVMF is not installed (qemu-utils, ovmf)";
    if (!PeerProgram::exists("isoinfo"))
        GTEST_SKIP() << "isoinfo is not installed";
    TemporaryFolder folder;
    auto setup = ready();
    // The test doesn't make the "Library" folder itself, so create has to make the missing parent
    // too.
    auto bundle = folder.path() / "Library" / "Windows 11.quillmoor";
    auto saved = setup.create(bundle, engine.installation());
    EXPECT_EQ(saved.guest, GuestOS::windows);
    EXPECT_EQ(saved.installMedia, setup.installer);
    // The disc is recorded by its bare file name, relative to the bundle.
    EXPECT_EQ(saved.unattendMedia, "Unattend.iso");
    EXPECT_TRUE(saved.wantsTPM);
    // The plain password must not turn up in either configuration file.
    for (auto name : { "Config.json", "QEMU.json" })
        EXPECT_EQ(FileIO::read(bundle / name).find(setup.password), std::string::npos) << name;
    struct stat info { };
    ASSERT_EQ(::stat((bundle / "Unattend.iso").c_str(), &info), 0);
    // The mask 077 keeps the bits of the group and of others: mode 0600 gives 0, while 0644 would
    // give 044 and fail.
    EXPECT_EQ(info.st_mode & 077, 0u) << "only its owner reads the answer disc";
    // isoinfo reads the disc through its Joliet names and prints the answer file, so the test sees
    // what a guest would find on it.
    auto answer
        = PeerProgram::run({ "isoinfo", "-J", "-i", (bundle / "Unattend.iso").string(), "-x", "/autounattend.xml" });
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->output.find("pa&lt;ss&gt;&amp;word"), std::string::npos);
    EXPECT_NE(answer->output.find("WINDOWS-11"), std::string::npos);
    // The bundle exists from the first call, so a second one must throw.
    EXPECT_THROW(setup.create(bundle, engine.installation()), std::exception) << "never over a VM";
}

TEST(IntelLinuxSetup, ProblemsAreShownAndTheNameIsTrimmed)
{
    IntelLinuxSetup setup;
    // A new setup lacks only its installer; its default name and sizes already fit this host.
    EXPECT_EQ(setup.problems(host), std::vector<std::string> { "Choose an installer disc image." });
    setup.iso = "/isos/debian-12.5.0-amd64-netinst.iso";
    EXPECT_TRUE(setup.problems(host).empty());
    // An empty problem list isn't enough: without an engine, creation stays off.
    EXPECT_FALSE(setup.canCreate(host, std::nullopt)) << "no engine";
    struct Case {
        const char* name;
        std::function<void(IntelLinuxSetup&)> change;
        std::vector<std::string> problems;
    };
    std::vector<Case> cases {
        { "spaces only", [](auto& s) { s.name = " \t "; }, { "Enter a name." } },
        { "line break", [](auto& s) { s.name = "Lin\nux"; },
            { "A name can't contain a line break or \u201C/\u201D." } },
        { "too much memory", [](auto& s) { s.memoryGB = 15; }, { "Keep it under 14 GB so Linux has room." } },
        { "small disk", [](auto& s) { s.diskGB = 8; }, { "Needs at least 16 GB." } },
    };
    // Each case works on a copy, so its change can't reach the next case or the build below.
    for (const auto& c : cases) {
        auto changed = setup;
        c.change(changed);
        EXPECT_EQ(changed.problems(host), c.problems) << c.name;
    }
    // With 16384 MB the limit is 14 GB, which is why 15 is refused above; a host with 2500 MB
    // still gets 1.
    EXPECT_EQ(IntelLinuxSetup::maxMemoryGB(host), 14);
    EXPECT_EQ(IntelLinuxSetup::maxMemoryGB({ 2, 2500, CPUArch::x86_64, {} }), 1);

    // The skip comes after the value checks, so those run on machines without the tools too.
    qm::testing::EngineFolder engine;
    if (!engine.ready)
        GTEST_SKIP() << "qemu-img or OVMF is not installed (qemu-utils, ovmf)";
    TemporaryFolder folder;
    // The spaces around the name must be gone in the saved configuration.
    setup.name = "  Build Box ";
    auto bundle = folder.path() / "Build Box.quillmoor";
    auto saved = setup.create(bundle, engine.installation());
    EXPECT_EQ(saved.name, "Build Box");
    EXPECT_EQ(saved.arch, CPUArch::x86_64);
    EXPECT_EQ(saved.installMedia, setup.iso);
    EXPECT_FALSE(saved.wantsTPM);
    EXPECT_TRUE(fs::exists(bundle / "Config.json"));
}
