#include "Platform/Core/FileIO.h"
#include "Platform/Crypto/SHA256Hasher.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/EngineInstallation/EngineAssembler.h"
#include "QuillmoorKit/EngineInstallation/EngineInstallationTestSupport.h"
#include "QuillmoorKit/EngineInstallation/EngineMarker.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace qm {
namespace {

    namespace fs = std::filesystem;
    using namespace EngineInstallationTesting;

    // Hidden entries are listed too, so a leftover build folder would show up in the comparisons.
    std::vector<std::string> siblingsOf(const fs::path& root)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root.parent_path()))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no fixed order; sorting lets the tests compare against exact
        // lists.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Makes the parent folders first, as opening the stream wouldn't. An existing file is cut down
    // to the single byte.
    void touch(const fs::path& file)
    {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "x";
    }

    // A layout over stand-in files in `folder`, of which those in `absent` don't exist.
    EngineAssembler::Layout standInLayout(const fs::path& folder, const std::vector<std::string>& absent)
    {
        auto layout = EngineAssembler::Layout::debian();
        for (auto& link : layout.links) {
            // The target is absolute, and joining an absolute path would drop everything before
            // it. Taking its relative part turns /usr/bin/qemu-img into system/usr/bin/qemu-img
            // inside `folder`.
            link.target = folder / "system" / link.target.relative_path();
            // Matching goes by package name, so one absent package takes all its files with it, as
            // on a system where it isn't installed.
            if (std::find(absent.begin(), absent.end(), link.package) == absent.end())
                touch(link.target);
        }
        touch(folder / "system/licence");
        // The first candidate is never created, so each successful assembly also shows that the
        // search moves on to the second one.
        layout.licenceTexts = { folder / "system/missing-licence", folder / "system/licence" };
        // Nothing is created at this path, so the emulator's version can't be found and engines
        // from this layout report `unknownVersion`.
        layout.packageDatabase = folder / "system/dpkg";
        return layout;
    }

    TEST(EngineAssembler, AssemblesFromThisMachinesPackages)
    {
        QM_SKIP_WITHOUT_ENGINE_PACKAGES();
        TemporaryFolder folder;
        auto root = folder.path() / "Quillmoor" / "Engine";
        auto installation = EngineAssembler::assemble(root, launcher(), EngineAssembler::Layout::debian());

        EXPECT_EQ(installation.root, root);
        // Asks dpkg itself, so the expected version doesn't come from the code under test.
        auto version = output({ { "dpkg-query", "-W", "-f=${Version}", "qemu-system-x86" } });
        ASSERT_FALSE(version.empty()) << "dpkg-query doesn't know qemu-system-x86";
        // Debian versions may start with an epoch, which the engine's version leaves out: in
        // "1:7.2+dfsg-7" the colon is at index 1, two characters go and "7.2+dfsg-7" remains.
        if (auto colon = version.find(':'); colon != std::string::npos)
            version.erase(0, colon + 1);
        EXPECT_EQ(installation.version, version);

        struct Case {
            const char* enginePath;
            const char* target;
        } links[] = {
            { "bin/qemu-system-x86_64", "/usr/bin/qemu-system-x86_64" },
            { "bin/qemu-img", "/usr/bin/qemu-img" },
            { "share/qemu/edk2-x86_64-code.fd", "/usr/share/OVMF/OVMF_CODE_4M.fd" },
            { "share/qemu/edk2-i386-vars.fd", "/usr/share/OVMF/OVMF_VARS_4M.fd" },
            { "share/qemu/edk2-x86_64-secure-code.fd", "/usr/share/OVMF/OVMF_CODE_4M.secboot.fd" },
            { "bin/qemu-system-aarch64", "/usr/bin/qemu-system-aarch64" },
            { "share/qemu/edk2-aarch64-code.fd", "/usr/share/AAVMF/AAVMF_CODE.fd" },
            { "share/qemu/edk2-arm-vars.fd", "/usr/share/AAVMF/AAVMF_VARS.fd" },
            { "bin/swtpm", "/usr/bin/swtpm" },
        };
        for (const auto& link : links) {
            // The optional packages may be missing here. Their links must then be absent
            // altogether; is_symlink also catches a dangling link, which exists() would report as
            // missing.
            if (!fs::exists(link.target)) {
                EXPECT_FALSE(fs::is_symlink(root / link.enginePath)) << link.enginePath;
                continue;
            }
            ASSERT_TRUE(fs::is_symlink(root / link.enginePath)) << link.enginePath;
            EXPECT_EQ(fs::read_symlink(root / link.enginePath), link.target);
        }

        EXPECT_TRUE(QEMUEngineInstallation::missingFiles(installation).empty());
        EXPECT_TRUE(QEMUEngineInstallation::isComplete(CPUArch::x86_64, installation));
        // The emulator and the firmware variables come from different packages, so arm64 counts as
        // complete only when both are there.
        EXPECT_EQ(QEMUEngineInstallation::isComplete(CPUArch::arm64, installation),
            fs::exists("/usr/bin/qemu-system-aarch64") && fs::exists("/usr/share/AAVMF/AAVMF_VARS.fd"));
        EXPECT_EQ(QEMUEngineInstallation::hasSecureBootFirmware(installation),
            fs::exists("/usr/share/OVMF/OVMF_CODE_4M.secboot.fd"));
        // A size well above a few bytes shows that a real licence text was copied, not an empty or
        // stub file.
        EXPECT_GT(fs::file_size(root / "LICENSES/COPYING"), 1000u);

        // The launcher is a copy, executable by all and writable by its owner only, recorded by digest.
        ASSERT_FALSE(fs::is_symlink(root / "bin/qlm-launch"));
        struct stat info { };
        ASSERT_EQ(::stat((root / "bin/qlm-launch").c_str(), &info), 0);
        // The mask removes the file type but keeps the setuid, setgid and sticky bits, so equality
        // with 0755 also shows that none of those is set.
        EXPECT_EQ(info.st_mode & 07777, 0755u);
        EXPECT_EQ(EngineMarker::read(root).launcherSHA256, SHA256Hasher::hashFile(launcher()));
        // With a launcher in the engine, it has to be the first program on the command line, ahead
        // of the emulator.
        EXPECT_EQ(installation.executableURLs(CPUArch::x86_64, false).front(), root / "bin/qlm-launch");
        // Nothing of the assembly is left beside it.
        EXPECT_EQ(siblingsOf(root), std::vector<std::string> { "Engine" });
        // Reading the record back has to give the same installation that assembling returned.
        EXPECT_EQ(EngineAssembler::installed(root), installation);
    }

    TEST(EngineAssembler, ReplacesAnEarlierEngineInOneStep)
    {
        TemporaryFolder folder;
        auto layout = standInLayout(folder.path(), {});
        auto root = folder.path() / "Engine";
        EngineAssembler::assemble(root, std::nullopt, layout);
        // A file that no assembly makes: it would survive if the new engine were merged into the
        // old folder, and disappears when the folder is replaced as a whole.
        touch(root / "left-over");
        auto again = EngineAssembler::assemble(root, launcher(), layout);
        EXPECT_EQ(again.version, EngineAssembler::unknownVersion);
        EXPECT_FALSE(fs::exists(root / "left-over"));
        EXPECT_TRUE(fs::exists(root / "bin/qlm-launch"));
        EXPECT_EQ(siblingsOf(root), (std::vector<std::string> { "Engine", "system" }));
    }

    TEST(EngineAssembler, NamesTheMissingPackages)
    {
        TemporaryFolder folder;
        // The packages are given in another order than expected below, which shows that the result
        // follows `links` and not this list. swtpm is optional but still named, so one install
        // command covers everything.
        auto layout = standInLayout(folder.path(), { "ovmf", "swtpm", "qemu-utils" });
        EXPECT_EQ(layout.missingPackages(), (std::vector<std::string> { "qemu-utils", "ovmf", "swtpm" }));
        EXPECT_FALSE(layout.canAssemble());
        auto root = folder.path() / "Engine";
        try {
            EngineAssembler::assemble(root, launcher(), layout);
            ADD_FAILURE() << "assembled without ovmf and qemu-utils";
        } catch (const EngineAssemblyError& error) {
            EXPECT_EQ(error.kind(), EngineAssemblyErrorKind::packagesMissing);
            EXPECT_EQ(error.text(),
                "The Quillmoor Engine needs Debian packages that aren't installed: qemu-utils, ovmf, swtpm. Install "
                "them (sudo apt install qemu-utils ovmf swtpm) and try again.");
        }
        // The check for packages comes before anything is left at the root, so a refused first
        // assembly creates no engine folder.
        EXPECT_FALSE(fs::exists(root));
    }

    TEST(EngineAssembler, LeavesOutOptionalPackagesThatAreMissing)
    {
        TemporaryFolder folder;
        // These three packages are optional: without them the engine is still made, but it can run
        // only x86_64 guests and has no TPM emulator.
        auto layout = standInLayout(folder.path(), { "qemu-system-arm", "qemu-efi-aarch64", "swtpm" });
        ASSERT_TRUE(layout.canAssemble());
        auto installation = EngineAssembler::assemble(folder.path() / "Engine", std::nullopt, layout);
        EXPECT_TRUE(QEMUEngineInstallation::isComplete(CPUArch::x86_64, installation));
        EXPECT_FALSE(QEMUEngineInstallation::isComplete(CPUArch::arm64, installation));
        EXPECT_FALSE(fs::is_symlink(installation.tpmEmulator()));
        EXPECT_FALSE(fs::exists(installation.launcher()));
        // Without a launcher the record has no digest at all, rather than an empty one.
        EXPECT_EQ(EngineMarker::read(installation.root).launcherSHA256, std::nullopt);
    }

    TEST(EngineAssembler, AFailedAssemblyLeavesTheEarlierEngineAndNoTrace)
    {
        TemporaryFolder folder;
        auto layout = standInLayout(folder.path(), {});
        auto root = folder.path() / "Engine";
        // A working engine has to exist first, as the point is that a failure later leaves it as
        // it was.
        auto before = EngineAssembler::assemble(root, std::nullopt, layout);

        auto noLicence = layout;
        // Replacing the whole list leaves no readable candidate, so the licence step has nothing
        // to copy.
        noLicence.licenceTexts = { folder.path() / "none" };
        // Each case breaks one input and keeps the other valid, so the exception can be put down
        // to that input alone.
        for (const auto& [name, bad, launcherPath] :
            std::vector<std::tuple<std::string, EngineAssembler::Layout, fs::path>> {
                { "no launcher", layout, folder.path() / "no-such-launcher" },
                { "no licence", noLicence, launcher() },
            }) {
            EXPECT_THROW(EngineAssembler::assemble(root, launcherPath, bad), EngineAssemblyError) << name;
            // The earlier engine was made without a launcher, so equality also shows that nothing
            // of the second case's launcher got into its record.
            EXPECT_EQ(EngineAssembler::installed(root), before) << name;
            EXPECT_EQ(siblingsOf(root), (std::vector<std::string> { "Engine", "system" })) << name;
        }
    }

    TEST(EngineAssembler, NeverReplacesAnEngineOfANewerVersion)
    {
        TemporaryFolder folder;
        auto layout = standInLayout(folder.path(), {});
        auto root = folder.path() / "Engine";
        fs::create_directories(root);
        // Schema 2 is one above the `schemaVersion` of 1 that this code knows, which is enough to
        // mark the folder as a later version's.
        const std::string newer = R"({"schemaVersion":2,"version":"9.0"})";
        FileIO::writeAtomically(root / EngineMarker::fileName, newer);
        EXPECT_THROW(EngineAssembler::assemble(root, std::nullopt, layout), EngineMarkerError);
        EXPECT_THROW(EngineAssembler::installed(root), EngineMarkerError);
        // Compared as raw text, since decoding this record would throw; not a byte of it may
        // change.
        EXPECT_EQ(FileIO::read(root / EngineMarker::fileName), newer);
        EXPECT_EQ(siblingsOf(root), (std::vector<std::string> { "Engine", "system" }));
    }

    TEST(EngineAssembler, RemovesTheWholeFolder)
    {
        TemporaryFolder folder;
        auto root = folder.path() / "Engine";
        EngineAssembler::assemble(root, launcher(), standInLayout(folder.path(), {}));
        EngineAssembler::remove(root);
        EXPECT_FALSE(fs::exists(root));
        // The moved-aside folder has to be gone as well, not just the name "Engine".
        EXPECT_EQ(siblingsOf(root), std::vector<std::string> { "system" });
        // The links' targets are not touched, and removing nothing is fine.
        EXPECT_TRUE(fs::exists(folder.path() / "system/usr/bin/qemu-img"));
        EXPECT_NO_THROW(EngineAssembler::remove(root));
        // After removal there is no record, which counts as no engine and not as an error.
        EXPECT_EQ(EngineAssembler::installed(root), std::nullopt);
    }

}
}
