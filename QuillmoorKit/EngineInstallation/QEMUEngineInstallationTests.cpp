#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/EngineInstallation/QEMUEngineInstallation.h"

#include <fstream>
#include <gtest/gtest.h>

namespace qm {
namespace {

    namespace fs = std::filesystem;

    void touchFile(const fs::path& file, fs::perms permissions = fs::perms::owner_read | fs::perms::owner_write)
    {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "x";
        fs::permissions(file, permissions);
    }

    const std::vector<std::string> commonFiles = { "bin/qemu-img", "LICENSES/COPYING", "bin/qemu-system-x86_64",
        "share/qemu/edk2-x86_64-code.fd", "share/qemu/edk2-i386-vars.fd" };
    const std::vector<std::string> armFiles
        = { "bin/qemu-system-aarch64", "share/qemu/edk2-aarch64-code.fd", "share/qemu/edk2-arm-vars.fd" };

    TEST(QEMUEngineInstallation, MissingFilesInTheirFixedOrder)
    {
        TemporaryFolder folder;
        QEMUEngineInstallation engine { folder.path(), "1" };
        EXPECT_EQ(QEMUEngineInstallation::missingFiles(engine), commonFiles);
        touchFile(folder.path() / "LICENSES/COPYING");
        touchFile(folder.path() / "share/qemu/edk2-i386-vars.fd");
        EXPECT_EQ(QEMUEngineInstallation::missingFiles(engine),
            (std::vector<std::string> { "bin/qemu-img", "bin/qemu-system-x86_64", "share/qemu/edk2-x86_64-code.fd" }));
        for (const auto& file : commonFiles)
            touchFile(folder.path() / file);
        EXPECT_TRUE(QEMUEngineInstallation::missingFiles(engine).empty());
    }

    TEST(QEMUEngineInstallation, CompleteForAnArchitectureWhenItsFilesExist)
    {
        TemporaryFolder folder;
        QEMUEngineInstallation engine { folder.path(), "1" };
        for (const auto& file : commonFiles)
            touchFile(folder.path() / file);
        EXPECT_TRUE(QEMUEngineInstallation::isComplete(CPUArch::x86_64, engine));
        EXPECT_FALSE(QEMUEngineInstallation::isComplete(CPUArch::arm64, engine));
        for (const auto& file : armFiles)
            touchFile(folder.path() / file);
        EXPECT_TRUE(QEMUEngineInstallation::isComplete(CPUArch::arm64, engine));
        // A dangling link (its package was removed) is a missing file.
        fs::remove(folder.path() / "bin/qemu-img");
        fs::create_symlink(folder.path() / "gone", folder.path() / "bin/qemu-img");
        EXPECT_FALSE(QEMUEngineInstallation::isComplete(CPUArch::arm64, engine));
        EXPECT_EQ(QEMUEngineInstallation::missingFiles(engine), std::vector<std::string> { "bin/qemu-img" });
    }

    TEST(QEMUEngineInstallation, ExecutablesInTheOrderTheyAreVerified)
    {
        TemporaryFolder folder;
        const fs::path r = folder.path();
        QEMUEngineInstallation engine { r, "1" };
        struct Case {
            CPUArch arch;
            bool tpm;
            std::vector<fs::path> expected;
        };
        // Without an executable launcher it is left out.
        touchFile(r / "bin/qlm-launch", fs::perms::owner_read | fs::perms::owner_write);
        for (const auto& test : std::vector<Case> {
                 { CPUArch::x86_64, false, { r / "bin/qemu-system-x86_64" } },
                 { CPUArch::arm64, true, { r / "bin/swtpm", r / "bin/qemu-system-aarch64" } },
             })
            EXPECT_EQ(engine.executableURLs(test.arch, test.tpm), test.expected);
        fs::permissions(r / "bin/qlm-launch", fs::perms::owner_all);
        for (const auto& test : std::vector<Case> {
                 { CPUArch::x86_64, true, { r / "bin/qlm-launch", r / "bin/swtpm", r / "bin/qemu-system-x86_64" } },
                 { CPUArch::arm64, false, { r / "bin/qlm-launch", r / "bin/qemu-system-aarch64" } },
             })
            EXPECT_EQ(engine.executableURLs(test.arch, test.tpm), test.expected);
    }

    TEST(QEMUEngineInstallation, FirmwarePathsAndSecureBoot)
    {
        TemporaryFolder folder;
        QEMUEngineInstallation engine { folder.path(), "1" };
        auto share = folder.path() / "share/qemu";
        EXPECT_EQ(QEMUEngineInstallation::firmwareURLs(engine, CPUArch::x86_64),
            std::make_pair(share / "edk2-x86_64-code.fd", share / "edk2-i386-vars.fd"));
        EXPECT_EQ(QEMUEngineInstallation::firmwareURLs(engine, CPUArch::arm64),
            std::make_pair(share / "edk2-aarch64-code.fd", share / "edk2-arm-vars.fd"));
        EXPECT_FALSE(QEMUEngineInstallation::hasSecureBootFirmware(engine));
        touchFile(share / "edk2-x86_64-secure-code.fd");
        EXPECT_TRUE(QEMUEngineInstallation::hasSecureBootFirmware(engine));
    }

}
}
