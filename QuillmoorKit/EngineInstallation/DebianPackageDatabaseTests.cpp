#include "Platform/Core/FileIO.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/EngineInstallation/DebianPackageDatabase.h"
#include "QuillmoorKit/EngineInstallation/EngineInstallationTestSupport.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    namespace fs = std::filesystem;
    using Line = DebianPackageDatabase::ChecksumLine;

    const std::string md5 = "30d041a0b888e3be1b0aab0af8b4bb7c";

    TEST(DebianPackageDatabase, ParsesChecksumLines)
    {
        struct Case {
            std::string line;
            std::optional<Line> expected;
        } cases[] = {
            { md5 + "  usr/bin/qemu-system-x86_64", Line { md5, "usr/bin/qemu-system-x86_64" } },
            { "30D041A0B888E3BE1B0AAB0AF8B4BB7C  usr/bin/x", Line { md5, "usr/bin/x" } },
            { md5 + "  usr/share/doc/a file with spaces", Line { md5, "usr/share/doc/a file with spaces" } },
            { md5 + "  /usr/bin/x", Line { md5, "usr/bin/x" } },
            { md5 + "  ", std::nullopt },
            { md5 + "  /", std::nullopt },
            { md5 + " usr/bin/x", std::nullopt },
            { md5.substr(1) + "  usr/bin/x", std::nullopt },
            { "z" + md5.substr(1) + "  usr/bin/x", std::nullopt },
            { md5 + "  usr/bin/x" + std::string(1, '\0') + "y", std::nullopt },
            { "", std::nullopt },
        };
        for (const auto& test : cases)
            EXPECT_EQ(DebianPackageDatabase::parseChecksumLine(test.line), test.expected) << test.line;
    }

    TEST(DebianPackageDatabase, ReadsTheVersionOfAnInstalledPackage)
    {
        const std::string status = "Package: qemu-utils\n"
                                   "Status: install ok installed\n"
                                   "Version: 1:7.2+dfsg-7+deb12u18\n"
                                   "Description: tools\n"
                                   " Version: 0.0 in a description line\n"
                                   "\n"
                                   "Package: swtpm\n"
                                   "Status: deinstall ok config-files\n"
                                   "Version: 0.7.1-1.3\n"
                                   "\n"
                                   "Package: ovmf\n"
                                   "Version: 2022.11-6+deb12u2\n"
                                   "Status: install ok installed\n";
        struct Case {
            const char* package;
            std::optional<std::string> version;
        } cases[] = {
            { "qemu-utils", "7.2+dfsg-7+deb12u18" },
            { "ovmf", "2022.11-6+deb12u2" }, // last entry, fields in another order, no final blank line
            { "swtpm", std::nullopt }, // removed, configuration left
            { "qemu-system-x86", std::nullopt },
            { "qemu", std::nullopt },
        };
        for (const auto& test : cases)
            EXPECT_EQ(DebianPackageDatabase::parseInstalledVersion(status, test.package), test.version) << test.package;
    }

    TEST(DebianPackageDatabase, FindsChecksumsUnderEitherSpellingOfMergedUsr)
    {
        TemporaryFolder folder;
        fs::create_directories(folder.path() / "info");
        const std::string other(32, 'b');
        FileIO::writeAtomically(folder.path() / "info/a.md5sums", md5 + "  bin/ls\n" + md5 + "  usr/bin/qemu-img\n");
        FileIO::writeAtomically(folder.path() / "info/b:amd64.md5sums", "garbage\n" + other + "  usr/bin/qemu-img\n");
        FileIO::writeAtomically(folder.path() / "info/c.list", md5 + "  usr/bin/listed-elsewhere\n");
        DebianPackageDatabase database(folder.path());
        struct Case {
            const char* path;
            std::vector<std::string> sums;
        } cases[] = {
            { "/usr/bin/ls", { md5 } },
            { "/bin/ls", { md5 } },
            { "/bin/qemu-img", { md5, other } },
            { "/usr/bin/../bin/qemu-img", { md5, other } },
            { "/usr/bin/listed-elsewhere", {} },
            { "usr/bin/ls", {} },
        };
        for (const auto& test : cases)
            EXPECT_EQ(database.checksums(test.path), test.sums) << test.path;
    }

    TEST(DebianPackageDatabase, AgreesWithDpkg)
    {
        QM_SKIP_WITHOUT_ENGINE_PACKAGES();
        DebianPackageDatabase database;
        auto version = EngineInstallationTesting::output("dpkg-query -W -f='${Version}' qemu-utils");
        version.erase(0, version.find(':') + 1);
        EXPECT_EQ(database.installedVersion("qemu-utils"), version);
        auto sum = EngineInstallationTesting::output("md5sum /usr/bin/qemu-img").substr(0, 32);
        auto listed = database.checksums("/usr/bin/qemu-img");
        EXPECT_NE(std::find(listed.begin(), listed.end(), sum), listed.end());
    }

}
}
