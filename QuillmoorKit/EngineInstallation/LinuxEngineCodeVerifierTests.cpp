#include "Platform/Core/FileIO.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/EngineInstallation/EngineAssembler.h"
#include "QuillmoorKit/EngineInstallation/EngineInstallationTestSupport.h"
#include "QuillmoorKit/EngineInstallation/LinuxEngineCodeVerifier.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {
namespace {

    namespace fs = std::filesystem;
    using namespace EngineInstallationTesting;
    using Kind = QEMUEngineVerificationErrorKind;

    // The error verifyCode throws, or none when the file is trusted.
    std::optional<QEMUEngineVerificationError> verdict(
        QEMUEngineCodeVerifier& verifier, const fs::path& file, std::optional<std::string> team = std::nullopt)
    {
        try {
            verifier.verifyCode(file, team);
            return std::nullopt;
        } catch (const QEMUEngineVerificationError& error) {
            return error;
        }
    }

    class LinuxEngineCodeVerifierTest : public ::testing::Test {
    protected:
        void SetUp() override
        {
            QM_SKIP_WITHOUT_ENGINE_PACKAGES();
            root = folder.path() / "Engine";
            installation = EngineAssembler::assemble(root, launcher(), EngineAssembler::Layout::debian());
        }

        TemporaryFolder folder;
        fs::path root;
        QEMUEngineInstallation installation;
        LinuxEngineCodeVerifier verifier;
    };

    TEST_F(LinuxEngineCodeVerifierTest, TrustsTheAssembledEngine)
    {
        std::vector<fs::path> programs
            = installation.executableURLs(CPUArch::x86_64, fs::exists(installation.tpmEmulator()));
        programs.push_back(installation.imageTool());
        if (QEMUEngineInstallation::isComplete(CPUArch::arm64, installation))
            programs.push_back(installation.systemEmulator(CPUArch::arm64));
        ASSERT_EQ(programs.front(), installation.launcher());
        for (const auto& program : programs) {
            for (const auto& team :
                { std::optional<std::string>(), std::optional(QEMUEngineVerification::defaultTeamIdentifier()) }) {
                auto error = verdict(verifier, program, team);
                EXPECT_FALSE(error) << program << ": " << error->reason();
            }
        }
    }

    TEST_F(LinuxEngineCodeVerifierTest, RefusesAnotherTeam)
    {
        auto error = verdict(verifier, installation.imageTool(), "ABCDE12345");
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), Kind::untrusted);
    }

    TEST_F(LinuxEngineCodeVerifierTest, RefusesACopyOfAPackagedProgram)
    {
        // Outside the package database's files, whatever its owner and folder.
        auto copy = folder.path() / "qemu-img";
        fs::copy_file("/usr/bin/qemu-img", copy);
        auto error = verdict(verifier, copy);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), Kind::untrusted);
        EXPECT_EQ(error->text(),
            "The Quillmoor Engine couldn't be verified (qemu-img), so it wasn't started. Remove the engine in "
            "Settings ▸ Advanced and install it again.");
        // A link in the engine to that copy is no better.
        fs::remove(root / "bin/qemu-img");
        fs::create_symlink(copy, root / "bin/qemu-img");
        EXPECT_TRUE(verdict(verifier, installation.imageTool()));
        EXPECT_TRUE(verdict(verifier, folder.path() / "no-such-program"));
    }

    // Root's own files in a folder only root can change, against a package database that lists them.
    TEST(LinuxEngineCodeVerifier, RefusesPackagedFilesThatChanged)
    {
        TrustedFolder trusted;
        if (!trusted.exists())
            GTEST_SKIP() << "needs root and a test folder that only root can change";
        const std::string content = "#!/bin/sh\n";
        auto md5 = output("printf '#!/bin/sh\\n' | md5sum").substr(0, 32);
        auto database = trusted.path() / "dpkg";
        fs::create_directories(database / "info");
        std::string list;
        for (const char* name :
            { "good", "changed", "group-writable", "world-writable", "not-root", "in-open-folder/p" })
            list += md5 + "  " + (trusted.path() / name).relative_path().string() + "\n";
        FileIO::writeAtomically(database / "info/test.md5sums", list);

        auto make = [&](const std::string& name, const std::string& bytes, mode_t mode) {
            auto path = trusted.path() / name;
            fs::create_directories(path.parent_path());
            std::ofstream(path) << bytes;
            ::chmod(path.c_str(), mode);
            return path;
        };
        auto good = make("good", content, 0755);
        auto changed = make("changed", "#!/bin/sh\nrm -rf /\n", 0755);
        auto groupWritable = make("group-writable", content, 0775);
        auto worldWritable = make("world-writable", content, 0757);
        auto notRoot = make("not-root", content, 0755);
        ASSERT_EQ(::chown(notRoot.c_str(), 65534, 65534), 0);
        auto unlisted = make("unlisted", content, 0755);
        auto inOpenFolder = make("in-open-folder/p", content, 0755);
        ::chmod(inOpenFolder.parent_path().c_str(), 0777);

        LinuxEngineCodeVerifier verifier(std::make_shared<DebianPackageDatabase>(database));
        EXPECT_FALSE(verdict(verifier, good));
        struct Case {
            fs::path file;
            const char* reason;
        } cases[] = {
            { changed, "differs from the package database" },
            { groupWritable, "writable by others" },
            { worldWritable, "writable by others" },
            { notRoot, "isn't owned by root" },
            { unlisted, "isn't listed" },
            { inOpenFolder, "in-open-folder is writable by others" },
        };
        for (const auto& test : cases) {
            auto error = verdict(verifier, test.file);
            ASSERT_TRUE(error) << test.file;
            EXPECT_EQ(error->kind(), Kind::untrusted);
            EXPECT_NE(error->reason().find(test.reason), std::string::npos) << error->reason();
        }
    }

    TEST_F(LinuxEngineCodeVerifierTest, RefusesATamperedLauncher)
    {
        auto launcherFile = installation.launcher();
        struct Case {
            const char* name;
            std::function<void()> tamper;
            const char* reason;
        } cases[] = {
            { "one byte changed",
                [&] {
                    std::fstream file(launcherFile, std::ios::in | std::ios::out | std::ios::binary);
                    file.seekp(100);
                    file.put('\xff');
                },
                "differs" },
            { "group-writable", [&] { fs::permissions(launcherFile, fs::perms::group_write, fs::perm_options::add); },
                "writable by group" },
            { "replaced by a link to another program",
                [&] {
                    fs::remove(launcherFile);
                    fs::create_symlink("/usr/bin/qemu-img", launcherFile);
                },
                "differs" },
            { "record gone", [&] { fs::remove(root / "QuillmoorEngine.json"); }, "record" },
        };
        for (const auto& test : cases) {
            installation = EngineAssembler::assemble(root, launcher(), EngineAssembler::Layout::debian());
            ASSERT_FALSE(verdict(verifier, launcherFile));
            test.tamper();
            auto error = verdict(verifier, launcherFile);
            ASSERT_TRUE(error) << test.name;
            EXPECT_EQ(error->kind(), Kind::untrusted);
            EXPECT_NE(error->text().find("(qlm-launch)"), std::string::npos);
            EXPECT_NE(error->reason().find(test.reason), std::string::npos) << test.name << ": " << error->reason();
        }
    }

    TEST(LinuxEngineCodeVerifier, HasNoUpdateFeedToVerify)
    {
        LinuxEngineCodeVerifier verifier;
        try {
            verifier.verifyDetachedSignature({ 1, 2 }, { 3 }, "Debian");
            ADD_FAILURE();
        } catch (const QEMUEngineVerificationError& error) {
            EXPECT_EQ(error.kind(), Kind::untrustedManifest);
            EXPECT_EQ(error.text(), "The engine update information couldn't be verified.");
        }
    }

}
}
