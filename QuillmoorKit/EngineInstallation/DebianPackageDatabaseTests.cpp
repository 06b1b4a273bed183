/*
 * Tests the dpkg lookup with fixed tables for its two parsers, made-up admin folders for its
 * search, and the machine's own database where the engine packages are present. The search is held
 * against FullIndex, which runs every line of every list through the same parseChecksumLine and
 * answers from a map, so a disagreement points at the search and not at how a line is read. A
 * mistake in the shared parser would go unseen that way, hence its own table and the answers
 * spelled out as constants. Lists must be written before a path is first looked up, because the
 * database keeps that answer.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/EngineInstallation/DebianPackageDatabase.h"
#include "QuillmoorKit/EngineInstallation/EngineInstallationTestSupport.h"

#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace qm {
namespace {

    namespace fs = std::filesystem;
    using Line = DebianPackageDatabase::ChecksumLine;

    // Starts with a digit, so it sorts ahead of the sums made of one repeated letter; the expected
    // vectors below rely on that, since checksums returns its sums sorted.
    const std::string md5 = "30d041a0b888e3be1b0aab0af8b4bb7c";

    // What the lookup must agree with: every line of every list parsed into one index, and a path
    // looked up there under both spellings of a merged /usr.
    class FullIndex {
    public:
        explicit FullIndex(const fs::path& adminFolder)
        {
            std::error_code error;
            // With the error_code overload, a folder that can't be opened gives the end iterator,
            // and the index is simply empty.
            for (const auto& entry : fs::directory_iterator(adminFolder / "info", error)) {
                if (entry.path().extension() != ".md5sums")
                    continue;
                std::string text;
                try {
                    // Uses the database's own size limit, and a failure skips this one entry, so
                    // both sides treat an unreadable list as empty.
                    text = FileIO::read(entry.path(), DebianPackageDatabase::maxFileBytes);
                } catch (const Error&) {
                    continue;
                }
                std::string_view rest = text;
                while (!rest.empty()) {
                    auto end = rest.find('\n');
                    // On a last line without a line end, `end` is npos and substr takes all that
                    // remains, so the line is parsed before the loop breaks.
                    if (auto parsed = DebianPackageDatabase::parseChecksumLine(rest.substr(0, end)))
                        m_sums.emplace(parsed->path, parsed->md5);
                    if (end == std::string_view::npos)
                        break;
                    rest.remove_prefix(end + 1);
                }
            }
        }

        std::vector<std::string> checksums(const fs::path& file) const
        {
            std::string path = file.lexically_normal().string();
            if (!path.starts_with("/"))
                return {};
            path.erase(0, 1);
            std::vector<std::string> sums;
            // The other spelling drops or adds the leading usr/: usr/bin/x is also tried as bin/x,
            // and bin/x as usr/bin/x. For "/" the path is empty by now, giving the pair "" and
            // "usr/".
            for (const auto& spelling : { path, path.starts_with("usr/") ? path.substr(4) : "usr/" + path }) {
                auto [first, last] = m_sums.equal_range(spelling);
                for (auto it = first; it != last; ++it)
                    if (std::find(sums.begin(), sums.end(), it->second) == sums.end())
                        sums.push_back(it->second);
            }
            std::sort(sums.begin(), sums.end());
            return sums;
        }

    private:
        // One path may carry several sums, from different lists or from one list naming it twice,
        // so a plain map would lose some.
        std::multimap<std::string, std::string> m_sums;
    };

    // Upper-case digits are folded and a leading slash is dropped, so the same entry compares
    // equal however a list writes it. The rejected lines have no path after the spaces or the
    // slash, one space instead of two, 31 digits, a non-hex character with the length still 32, a
    // NUL in the path, or no text at all.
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

    // The epoch goes but the revision stays: 1:7.2+dfsg-7+deb12u18 becomes 7.2+dfsg-7+deb12u18. A
    // description line starts with a space, so the Version text inside it is no field. Asking for
    // "qemu" must find nothing although "qemu-utils" begins with it: the whole name has to match.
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

    // ls is listed under bin/ and qemu-img under usr/bin/, so the table needs the spelling changed
    // in both directions, and qemu-img also needs two lists merged. The garbage line must not hide
    // the good one after it, and c.list holds a valid line that must be ignored for its extension.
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

    // The lists are chosen to trip a search that looks for the path's text before it parses a
    // line. The text can sit inside a longer path (usr/share/usr/bin/x, usr/bin/x.old), and the
    // single path in e.md5sums even contains two spaces followed by usr/bin/x.
    TEST(DebianPackageDatabase, FindsWhatParsingEveryLineFinds)
    {
        TemporaryFolder folder;
        fs::create_directories(folder.path() / "info/folder.md5sums");
        const std::string b(32, 'b'), c(32, 'c'), upper = "30D041A0B888E3BE1B0AAB0AF8B4BB7C";
        const std::pair<const char*, std::string> lists[] = {
            // The same path twice in one list, once with another sum; a lower-case copy of a sum.
            { "a.md5sums", md5 + "  usr/bin/x\n" + b + "  usr/bin/x\n" + upper + "  bin/x\n" },
            // Paths that hold the one asked for, a leading slash, a Windows line end, no last line end.
            { "b.md5sums",
                c + "  usr/local/bin/x\n" + c + "  usr/bin/x.old\n" + c + "  usr/share/usr/bin/x\n" + b
                    + "  /usr/bin/y\n" + c + "  usr/bin/crlf\r\n" + b + "  usr/bin/last" },
            // Damage: short sums, one space, a NUL inside and after a path, binary bytes, an empty line.
            { "c.md5sums",
                md5.substr(1) + "  usr/bin/x\n" + c + " usr/bin/x\n" + c + "  usr/bin/" + std::string(1, '\0')
                    + "x\n\n\xff\xfe" + c + "  usr/bin/z\n" + c + "  usr/bin/z" + std::string(1, '\0') + "\n" },
            { "d.md5sums", "" },
            { "e.md5sums", c + "  bin/x  usr/bin/x\n" },
            { "f.list", c + "  usr/bin/listed-elsewhere\n" },
        };
        for (const auto& [name, text] : lists)
            FileIO::writeAtomically(folder.path() / "info" / name, text);
        // A list read in pieces: a line across the first piece's end (128 KiB), one longer than a piece.
        const std::string d(32, 'd'), e(32, 'e');
        // Sum, spaces and "usr/pad/" take 42 bytes; 131,009 letters and a line end bring the first
        // line to 131,052, which is 20 short of 128 KiB (131,072). The boundary therefore falls 20
        // digits into d's sum. The 300,000-letter line outruns two whole pieces, and e's line has
        // no line end, so it is found only if the leftover text is searched too.
        std::string big = c + "  usr/pad/";
        big += std::string((128 << 10) - 20 - big.size() - 1, 'p') + "\n";
        big += d + "  usr/bin/x\n" + c + "  usr/long/" + std::string(300'000, 'l') + "\n" + e + "  bin/x";
        FileIO::writeAtomically(folder.path() / "info/g.md5sums", big);
        FullIndex index(folder.path());
        DebianPackageDatabase database(folder.path());
        // "/" and "/usr/" make one of the two spellings empty, and the last entry isn't absolute,
        // so it must find nothing.
        for (const char* path : { "/usr/bin/x", "/bin/x", "/usr/bin/y", "/bin/y", "/usr/bin/crlf", "/usr/bin/crlf\r",
                 "/usr/bin/last", "/usr/bin/z", "/usr/local/bin/x", "/usr/bin/x.old", "/bin/x  usr/bin/x",
                 "/usr/bin/listed-elsewhere", "/usr/bin/nothing", "/usr/", "/", "/usr", "usr/bin/x" })
            EXPECT_EQ(database.checksums(path), index.checksums(path)) << path;
        // The table's own claims, so the agreement above means something.
        EXPECT_EQ(database.checksums("/usr/bin/x"), (std::vector { md5, b, d, e }));
        EXPECT_EQ(database.checksums("/usr/bin/y"), std::vector { b });
        EXPECT_EQ(database.checksums("/usr/bin/last"), std::vector { b });
        // Both lines naming z are damaged: one has two stray bytes ahead of its sum, the other a
        // NUL after the path.
        EXPECT_EQ(database.checksums("/usr/bin/z"), std::vector<std::string> {});
        // The Windows line end isn't stripped, so the name without it has no sum.
        EXPECT_EQ(database.checksums("/usr/bin/crlf"), std::vector<std::string> {});
        EXPECT_EQ(database.checksums("/bin/x  usr/bin/x"), std::vector { c });
    }

    // Compares the two lookups over the files of the installed qemu packages, using the machine's
    // real lists. The awk step keeps packages in state "ii", since the pattern can also match ones
    // that were removed, and xargs -r runs nothing when no name is left.
    TEST(DebianPackageDatabase, FindsWhatParsingEveryLineFindsForTheEnginesPackages)
    {
        QM_SKIP_WITHOUT_ENGINE_PACKAGES();
        FullIndex index("/var/lib/dpkg");
        std::istringstream files(EngineInstallationTesting::output({
            { "dpkg-query", "-W", "-f=${db:Status-Abbrev} ${Package}\\n", "qemu*" },
            { "awk", "$1 == \"ii\" { print $2 }" },
            { "xargs", "-r", "dpkg-query", "-L" },
        }));
        // Searching the lists straight from memory keeps this quick under the sanitizers; the
        // database's own reading of them is compared for the programs below.
        std::vector<std::string> lists;
        for (const auto& entry : fs::directory_iterator("/var/lib/dpkg/info"))
            if (entry.path().extension() == ".md5sums")
                lists.push_back(FileIO::read(entry.path()));
        size_t compared = 0, listed = 0;
        for (std::string file; std::getline(files, file);) {
            // Folders have no sums, and a common one ("/usr/share") is in nearly every line.
            if (!file.starts_with("/") || fs::is_directory(file))
                continue;
            const std::string path = fs::path(file).lexically_normal().string().substr(1);
            const std::string spellings[] = { path, path.starts_with("usr/") ? path.substr(4) : "usr/" + path };
            std::vector<std::string> sums;
            for (const auto& list : lists)
                DebianPackageDatabase::findChecksums(list, spellings, sums);
            std::sort(sums.begin(), sums.end());
            auto expected = index.checksums(file);
            EXPECT_EQ(sums, expected) << file;
            ++compared;
            listed += !expected.empty();
        }
        // Two lookups that find nothing also agree, so more than 100 files must have a sum for the
        // comparison to count.
        EXPECT_GT(listed, 100u) << compared << " files compared";
        DebianPackageDatabase database;
        for (const char* program : { "/usr/bin/qemu-system-x86_64", "/usr/bin/qemu-img", "/bin/qemu-img" })
            EXPECT_EQ(database.checksums(program), index.checksums(program)) << program;
    }

    TEST(DebianPackageDatabase, AgreesWithDpkg)
    {
        QM_SKIP_WITHOUT_ENGINE_PACKAGES();
        DebianPackageDatabase database;
        auto version = EngineInstallationTesting::output({ { "dpkg-query", "-W", "-f=${Version}", "qemu-utils" } });
        // Drops the epoch, as installedVersion does. Without a colon, find gives npos and npos + 1
        // wraps to 0, so nothing is erased.
        version.erase(0, version.find(':') + 1);
        EXPECT_EQ(database.installedVersion("qemu-utils"), version);
        auto sum = EngineInstallationTesting::output({ { "md5sum", "/usr/bin/qemu-img" } }).substr(0, 32);
        auto listed = database.checksums("/usr/bin/qemu-img");
        // Membership is what counts here: a path can have several listed sums, and the file on
        // disk matches one of them.
        EXPECT_NE(std::find(listed.begin(), listed.end(), sum), listed.end());
    }

}
}
