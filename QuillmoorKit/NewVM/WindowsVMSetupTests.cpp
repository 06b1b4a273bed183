#include "Platform/Core/FileIO.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/EngineInstallation/QEMUEngineCodeVerifier.h"
#include "QuillmoorKit/NewVM/WindowsVMSetup.h"
#include "QuillmoorKit/Provisioning/PeerTool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace qm;
namespace fs = std::filesystem;

namespace {

const HostInfo host { 8, 16384, CPUArch::x86_64, {} };

WindowsVMSetup ready()
{
    auto setup = WindowsVMSetup::suggested(host, 500, "ana");
    setup.installer = "/isos/Win11_24H2_English_x64.iso";
    setup.password = "pa<ss>&word";
    return setup;
}

// Accepts every engine file, as the installed engine's verifier would.
struct AcceptingVerifier : QEMUEngineCodeVerifier {
    void verifyCode(const fs::path&, const std::optional<std::string>&) override { }
    void verifyDetachedSignature(const std::vector<uint8_t>&, const std::vector<uint8_t>&, const std::string&) override
    {
    }
};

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
        { "too many cores", [](auto& s) { s.cpuCount = 9; }, { "This Mac has 8 cores." } },
    };
    for (const auto& c : cases) {
        auto setup = ready();
        c.change(setup);
        EXPECT_EQ(setup.problems(host), c.problems) << c.name;
    }
    auto named = ready();
    for (auto [name, computer] : { std::pair { "Windows 11", "WINDOWS-11" },
             { "Büro PC — Test Rig Long", "B-RO-PC-TEST-RI" }, { "2024", "WINDOWS-VM" }, { "!!", "WINDOWS-VM" } }) {
        named.name = name;
        EXPECT_EQ(named.computerName(), computer) << name;
    }
}

TEST(WindowsVMSetup, TheAccountGoesOnlyIntoTheOwnersAnswerDisc)
{
    constexpr const char* ovmfVars = "/usr/share/OVMF/OVMF_VARS_4M.fd";
    if (!fs::exists("/usr/bin/qemu-img") || !fs::exists(ovmfVars))
        GTEST_SKIP() << "qemu-img or OVMF is not installed (qemu-utils, ovmf)";
    if (!PeerTool::exists("isoinfo"))
        GTEST_SKIP() << "isoinfo is not installed";
    TemporaryFolder folder;
    auto engine = folder.path() / "Engine";
    fs::create_directories(engine / "bin");
    fs::create_directories(engine / "share/qemu");
    fs::create_symlink("/usr/bin/qemu-img", engine / "bin/qemu-img");
    fs::create_symlink(ovmfVars, engine / "share/qemu/edk2-i386-vars.fd");
    auto previous = QEMUEngineVerification::registered();
    auto verifier = std::make_shared<AcceptingVerifier>();
    QEMUEngineVerification::registerVerifier(verifier, std::nullopt);

    auto setup = ready();
    auto bundle = folder.path() / "Library" / "Windows 11.quillmoor";
    auto saved = setup.create(bundle, QEMUEngineInstallation { engine });
    EXPECT_EQ(saved.guest, GuestOS::windows);
    EXPECT_EQ(saved.installMedia, setup.installer);
    EXPECT_EQ(saved.unattendMedia, "Unattend.iso");
    EXPECT_TRUE(saved.wantsTPM);
    for (auto name : { "Config.json", "QEMU.json" })
        EXPECT_EQ(FileIO::read(bundle / name).find(setup.password), std::string::npos) << name;
    struct stat info { };
    ASSERT_EQ(::stat((bundle / "Unattend.iso").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u) << "only its owner reads the answer disc";
    auto answer
        = PeerTool::run({ "isoinfo", "-J", "-i", (bundle / "Unattend.iso").string(), "-x", "/autounattend.xml" });
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->output.find("pa&lt;ss&gt;&amp;word"), std::string::npos);
    EXPECT_NE(answer->output.find("WINDOWS-11"), std::string::npos);
    EXPECT_THROW(setup.create(bundle, QEMUEngineInstallation { engine }), std::exception) << "never over a VM";

    if (previous)
        QEMUEngineVerification::registerVerifier(previous->verifier, previous->team);
    else
        QEMUEngineVerification::registerVerifier(nullptr, std::nullopt);
}
