/*
 * Runs the engine verifier against a freshly assembled engine and against small package databases
 * built on the spot, then checks both its verdict and how often it opened files to get it.
 * Verdicts come back as an optional error, so a trusted file is an empty value. Read counts come
 * from the hashing hook, and a supplied clock decides whether a file counts as settled, so no test
 * has to sleep. The record tests create a new verifier for each simulated launch, leaving the
 * record file as the one thing that carries proofs from launch to launch.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Testing/AnotherUser.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/EngineInstallation/EngineAssembler.h"
#include "QuillmoorKit/EngineInstallation/EngineInstallationTestSupport.h"
#include "QuillmoorKit/EngineInstallation/EngineMarker.h"
#include "QuillmoorKit/EngineInstallation/LinuxEngineCodeVerifier.h"

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {
namespace {

    namespace fs = std::filesystem;
    using namespace EngineInstallationTesting;
    using VerificationKind = QEMUEngineVerificationErrorKind;

    using std::chrono::system_clock;

    // A file's change time can't be set through the usual calls, so the tests read it here and
    // place the verifier's clock relative to it. The cast brings seconds plus nanoseconds to the
    // system clock's own resolution.
    system_clock::time_point changeTime(const fs::path& file)
    {
        struct stat info { };
        // EXPECT rather than ASSERT, because ASSERT needs a function returning void. After a
        // failed stat the zeroed struct yields the epoch, and the test is already marked as
        // failed.
        EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
        return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
            std::chrono::seconds(info.st_ctim.tv_sec) + std::chrono::nanoseconds(info.st_ctim.tv_nsec)));
    }

    // Dates the file's contents an hour back, so that a later write surely moves its stamp.
    void ageContents(const fs::path& file)
    {
        // The first entry is the access time, left as it is; the second is the modification time.
        // The call itself moves the change time to now, so the file still looks recently changed.
        // Callers that want it settled also need a clock that runs ahead.
        struct timespec times[2] = { { 0, UTIME_OMIT }, { ::time(nullptr) - 3600, 0 } };
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
    }

    // Opening for both reading and writing keeps the existing contents, where writing alone would
    // truncate the file. Size and inode therefore stay the same and just the times give the write
    // away. The stream closes on return, so the byte is in the file before the caller verifies it.
    void overwriteByte(const fs::path& file, std::streamoff offset, char byte)
    {
        std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
        stream.seekp(offset);
        stream.put(byte);
    }

    // A verifier that counts the reads of each file and sees the given wall clock.
    struct CountingVerifier {
        // The hook captures `this`, so the object must stay where it was built. The verifier's
        // mutex member already rules out copying and moving. Without a database argument the
        // system's own is used, and without a record nothing outlives the object.
        explicit CountingVerifier(std::function<system_clock::time_point()> now,
            std::shared_ptr<const DebianPackageDatabase> database = std::make_shared<DebianPackageDatabase>(),
            std::optional<fs::path> record = std::nullopt)
            : verifier(std::move(database), { [this](const fs::path& file) { ++reads[file]; }, std::move(now) },
                std::move(record))
        {
        }
        // Keyed by the path the hook receives, which is the resolved one: look a program up by its
        // canonical path. A file that wasn't read has no entry, and indexing it gives 0. Declared
        // before the verifier so that it exists for as long as the hook can run.
        std::map<fs::path, int> reads;
        LinuxEngineCodeVerifier verifier;
    };

    // The error verifyCode throws, or none when the file is trusted.
    std::optional<QEMUEngineVerificationError> verdict(
        QEMUEngineCodeVerifier& verifier, const fs::path& file, std::optional<std::string> team = std::nullopt)
    {
        // Just the verifier's own error type becomes a verdict. Anything else, such as a
        // filesystem exception, escapes and fails the test.
        try {
            verifier.verifyCode(file, team);
            return std::nullopt;
        } catch (const QEMUEngineVerificationError& error) {
            return error;
        }
    }

    // Each test gets its own engine in its own temporary folder, so it may damage the files
    // freely. The shared verifier uses the system's package database and has no record file.
    class LinuxEngineCodeVerifierTest : public ::testing::Test {
    protected:
        void SetUp() override
        {
            QM_SKIP_WITHOUT_ENGINE_PACKAGES();
            root = folder.path() / "Engine";
            installation = EngineAssembler::assemble(root, launcher(), EngineAssembler::Layout::debian());
        }

        // Declared first and so destroyed last, after the members that refer to paths inside it.
        TemporaryFolder folder;
        fs::path root;
        QEMUEngineInstallation installation;
        LinuxEngineCodeVerifier verifier;
    };

    TEST_F(LinuxEngineCodeVerifierTest, TrustsTheAssembledEngine)
    {
        // The second argument follows whether the TPM emulator's file exists, so the test also
        // passes on a system without it. The arm64 emulator is likewise added just when that part
        // of the engine is complete.
        std::vector<fs::path> programs
            = installation.executableURLs(CPUArch::x86_64, fs::exists(installation.tpmEmulator()));
        programs.push_back(installation.imageTool());
        if (QEMUEngineInstallation::isComplete(CPUArch::arm64, installation))
            programs.push_back(installation.systemEmulator(CPUArch::arm64));
        // Makes sure the launcher is in the list, so that both ways to trust are exercised: the
        // sum recorded at assembly for the launcher and the package database for the rest.
        ASSERT_EQ(programs.front(), installation.launcher());
        for (const auto& program : programs) {
            // Giving no team and giving the default one must lead to the same verdict.
            for (const auto& team :
                { std::optional<std::string>(), std::optional(QEMUEngineVerification::defaultTeamIdentifier()) }) {
                auto error = verdict(verifier, program, team);
                EXPECT_FALSE(error) << program << ": " << error->reason();
            }
        }
    }

    TEST_F(LinuxEngineCodeVerifierTest, RefusesAnotherTeam)
    {
        // The image tool is trusted under the default team, so the identifier is what causes this
        // refusal.
        auto error = verdict(verifier, installation.imageTool(), "ABCDE12345");
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), VerificationKind::untrusted);
    }

    TEST_F(LinuxEngineCodeVerifierTest, RefusesACopyOfAPackagedProgram)
    {
        // Outside the package database's files, whatever its owner and folder.
        auto copy = folder.path() / "qemu-img";
        // The bytes equal the packaged program's, so a matching sum alone must not be enough: the
        // path has to be listed too.
        fs::copy_file("/usr/bin/qemu-img", copy);
        auto error = verdict(verifier, copy);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), VerificationKind::untrusted);
        EXPECT_EQ(error->text(),
            "The Quillmoor Engine couldn't be verified (qemu-img), so it wasn't started. Delete its folder ("
                + QEMUEngineInstallation::defaultRoot().string()
                + "), then start the VM again: Quillmoor sets it up afresh from the system's QEMU packages.");
        // A link in the engine to that copy is no better.
        fs::remove(root / "bin/qemu-img");
        // The verifier follows the link and judges its target, so a familiar name inside the
        // engine folder doesn't help an unlisted file.
        fs::create_symlink(copy, root / "bin/qemu-img");
        EXPECT_TRUE(verdict(verifier, installation.imageTool()));
        // A missing file must be reported as a verification error; a filesystem exception would
        // pass through `verdict` uncaught.
        EXPECT_TRUE(verdict(verifier, folder.path() / "no-such-program"));
    }

    // Root's own files in a folder only root can change, against a package database that lists them.
    TEST(LinuxEngineCodeVerifier, RefusesPackagedFilesThatChanged)
    {
        TrustedFolder trusted;
        if (!trusted.exists())
            GTEST_SKIP() << "a root-only fixture: only root makes root's own files in a folder only root can change";
        const std::string content = "#!/bin/sh\n";
        // The doubled backslash hands printf a literal \n, which it expands, so the hashed bytes
        // equal `content`. md5sum prints the 32 hex digits first, followed by the file name, hence
        // the substr.
        auto md5 = output({ { "printf", "#!/bin/sh\\n" }, { "md5sum" } }).substr(0, 32);
        auto database = trusted.path() / "dpkg";
        fs::create_directories(database / "info");
        std::string list;
        // Each line has the form of a package's md5sums list: the sum, two spaces, then the path
        // without its leading slash. Every name gets the sum of `content`, including "changed",
        // whose bytes will differ. "unlisted" is left out on purpose.
        for (const char* name :
            { "good", "changed", "group-writable", "world-writable", "not-root", "in-open-folder/p" })
            list += md5 + "  " + (trusted.path() / name).relative_path().string() + "\n";
        FileIO::writeAtomically(database / "info/test.md5sums", list);

        // The temporary stream closes at the end of its statement, so the bytes are written before
        // the mode is set. The explicit chmod gives the exact mode, whereas creation alone would
        // be subject to the umask.
        auto make = [&](const std::string& name, const std::string& bytes, mode_t mode) {
            auto path = trusted.path() / name;
            fs::create_directories(path.parent_path());
            std::ofstream(path) << bytes;
            ::chmod(path.c_str(), mode);
            return path;
        };
        // Each file below departs from this one in a single respect, so each refusal can be tied
        // to one check.
        auto good = make("good", content, 0755);
        auto changed = make("changed", "#!/bin/sh\nrm -rf /\n", 0755);
        auto groupWritable = make("group-writable", content, 0775);
        auto worldWritable = make("world-writable", content, 0757);
        auto notRoot = make("not-root", content, 0755);
        ASSERT_EQ(::chown(notRoot.c_str(), 65534, 65534), 0);
        auto unlisted = make("unlisted", content, 0755);
        // The file itself is in order; its folder is opened to everyone just afterwards. The
        // expected reason therefore names the folder and not the file.
        auto inOpenFolder = make("in-open-folder/p", content, 0755);
        ::chmod(inOpenFolder.parent_path().c_str(), 0777);

        LinuxEngineCodeVerifier verifier(std::make_shared<DebianPackageDatabase>(database));
        // Shows that the fixture can be trusted at all; without this, the refusals below could all
        // stem from a faulty setup.
        EXPECT_FALSE(verdict(verifier, good));
        // `reason` is a fragment to look for in the error's reason, which ties each refusal to the
        // check meant to cause it.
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
            EXPECT_EQ(error->kind(), VerificationKind::untrusted);
            EXPECT_NE(error->reason().find(test.reason), std::string::npos) << error->reason();
        }
    }

    TEST_F(LinuxEngineCodeVerifierTest, RefusesATamperedLauncher)
    {
        // Kept as the path inside the engine and not resolved, because one case replaces this very
        // entry with a link.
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
                    // The target is a packaged program that would be trusted under its own path.
                    // In the launcher's place it must match the launcher's recorded sum, so it is
                    // refused as differing.
                    fs::remove(launcherFile);
                    fs::create_symlink("/usr/bin/qemu-img", launcherFile);
                },
                "differs" },
            { "record gone", [&] { fs::remove(root / "QuillmoorEngine.json"); }, "record" },
        };
        for (const auto& test : cases) {
            // Assembling again undoes the previous case's damage. The verifier stays the same
            // throughout, and it accepts the launcher just before each change, so this also shows
            // that an earlier acceptance doesn't cover a later state.
            installation = EngineAssembler::assemble(root, launcher(), EngineAssembler::Layout::debian());
            ASSERT_FALSE(verdict(verifier, launcherFile));
            test.tamper();
            auto error = verdict(verifier, launcherFile);
            ASSERT_TRUE(error) << test.name;
            EXPECT_EQ(error->kind(), VerificationKind::untrusted);
            EXPECT_NE(error->text().find("(qlm-launch)"), std::string::npos);
            EXPECT_NE(error->reason().find(test.reason), std::string::npos) << test.name << ": " << error->reason();
        }
    }

    TEST_F(LinuxEngineCodeVerifierTest, ReadsEachSettledProgramOnce)
    {
        std::vector<fs::path> programs
            = installation.executableURLs(CPUArch::x86_64, fs::exists(installation.tpmEmulator()));
        programs.push_back(installation.imageTool());
        // Resolved because the read counts are keyed by resolved paths.
        auto launcherFile = fs::canonical(installation.launcher());
        // The copied launcher changed just now; the packaged programs long ago.
        struct Case {
            std::chrono::seconds sinceLauncherChanged;
            int launcherReads;
        } cases[] = {
            { LinuxEngineCodeVerifier::settleTime - std::chrono::seconds(1), 3 },
            { LinuxEngineCodeVerifier::settleTime, 1 },
        };
        for (const auto& test : cases) {
            // The clock stands still at a chosen distance from the launcher's real change time, so
            // the outcome doesn't depend on how long the test takes.
            auto now = changeTime(launcherFile) + test.sinceLauncherChanged;
            // A new verifier for each case, so no digest kept in the previous one lowers the
            // counts.
            CountingVerifier counting([now] { return now; });
            for (int start = 0; start < 3; ++start)
                for (const auto& program : programs)
                    ASSERT_FALSE(verdict(counting.verifier, program)) << program;
            for (const auto& program : programs) {
                auto resolved = fs::canonical(program);
                EXPECT_EQ(counting.reads[resolved], resolved == launcherFile ? test.launcherReads : 1)
                    << resolved << " after " << test.sinceLauncherChanged.count() << " s";
            }
        }
    }

    TEST_F(LinuxEngineCodeVerifierTest, ReadsTheLauncherAgainWhenItChanges)
    {
        auto launcherFile = fs::canonical(installation.launcher());
        // An hour ahead, so a file written a moment ago already counts as settled and its digest
        // can be kept. With the real time, the unchanged steps would read the launcher again.
        CountingVerifier counting([] { return system_clock::now() + std::chrono::hours(1); });
        ageContents(launcherFile);
        char original = 0;
        std::ifstream(launcherFile, std::ios::binary).seekg(100).get(original);
        // Changes the expected sum and leaves the launcher alone. The replacement has 64
        // characters, the length of a SHA-256 in hex.
        auto recordAnotherLauncher = [&] {
            auto marker = EngineMarker::read(root);
            marker.launcherSHA256 = std::string(64, '0');
            marker.write(root);
        };
        // Steps in order on the same verifier.
        struct Step {
            const char* name;
            std::function<void()> change;
            bool trusted;
            int reads;
        } steps[] = {
            { "first start", [] {}, true, 1 },
            { "unchanged", [] {}, true, 1 },
            { "one byte rewritten in place", [&] { overwriteByte(launcherFile, 100, char(~original)); }, false, 2 },
            { "still changed: a refusal isn't kept", [] {}, false, 3 },
            { "byte restored", [&] { overwriteByte(launcherFile, 100, original); }, true, 4 },
            { "unchanged again", [] {}, true, 4 },
            { "record names another launcher", recordAnotherLauncher, false, 4 },
        };
        // The order matters: each step builds on the file and on the digests left by the one
        // before, so steps can't be reordered or run alone.
        for (const auto& step : steps) {
            step.change();
            auto error = verdict(counting.verifier, installation.launcher());
            EXPECT_EQ(!error, step.trusted) << step.name << (error ? ": " + error->reason() : "");
            EXPECT_EQ(counting.reads[launcherFile], step.reads) << step.name;
        }
    }

    TEST(LinuxEngineCodeVerifier, ReadsAPackagedFileAgainWhenItChanges)
    {
        TrustedFolder trusted;
        if (!trusted.exists())
            GTEST_SKIP() << "a root-only fixture: only root makes root's own files in a folder only root can change";
        auto database = trusted.path() / "dpkg";
        fs::create_directories(database / "info");
        auto program = trusted.path() / "program";
        auto md5 = output({ { "printf", "#!/bin/sh\\n" }, { "md5sum" } }).substr(0, 32);
        FileIO::writeAtomically(database / "info/test.md5sums", md5 + "  " + program.relative_path().string() + "\n");
        FileIO::writeAtomically(program, "#!/bin/sh\n", 0755);
        // Together with the clock an hour ahead, this makes the new file settled, so the second
        // check below can do without a read.
        ageContents(program);

        CountingVerifier counting([] { return system_clock::now() + std::chrono::hours(1); },
            std::make_shared<DebianPackageDatabase>(database));
        EXPECT_FALSE(verdict(counting.verifier, program));
        EXPECT_FALSE(verdict(counting.verifier, program));
        EXPECT_EQ(counting.reads[program], 1);
        // Same size, other bytes.
        overwriteByte(program, 8, 'x');
        // Offset 8 is the "h" of "#!/bin/sh", now "#!/bin/sx". The size is still 10 bytes, so the
        // times in the stamp have to reveal the change and force the second read.
        auto error = verdict(counting.verifier, program);
        ASSERT_TRUE(error);
        EXPECT_NE(error->reason().find("differs from the package database"), std::string::npos) << error->reason();
        EXPECT_EQ(counting.reads[program], 2);
    }

    // Passed as the clock of the record tests, so that the launcher, assembled moments before,
    // counts as settled. Otherwise it would be hashed again at each launch and the expected totals
    // would be off.
    system_clock::time_point anHourOn()
    {
        return system_clock::now() + std::chrono::hours(1);
    }

    // Each verifier stands for a launch of its own: what one proved, the next finds in the record.
    class LinuxEngineCodeVerifierRecordTest : public LinuxEngineCodeVerifierTest {
    protected:
        // A skip in the base SetUp ends that function but not this one, so it has to be checked
        // here before the installation, which may not have been assembled, is used.
        void SetUp() override
        {
            LinuxEngineCodeVerifierTest::SetUp();
            if (IsSkipped())
                return;
            // The two folders above the file don't exist yet; the first launch has to create them.
            record = folder.path() / "cache" / "Quillmoor" / "EngineChecks.json";
            // Leaves out the optional TPM emulator. The tests compare total reads with the number
            // of programs, so each entry must resolve to a file of its own.
            programs = installation.executableURLs(CPUArch::x86_64, false);
            programs.push_back(installation.imageTool());
        }
        // The reads of every program in one launch, after checking that each is trusted.
        std::map<fs::path, int> launch(
            std::shared_ptr<const DebianPackageDatabase> database = std::make_shared<DebianPackageDatabase>())
        {
            // The new verifier remembers nothing, so a program it trusts without a read must have
            // been proven by the record.
            CountingVerifier counting(anHourOn, std::move(database), record);
            for (const auto& program : programs) {
                auto error = verdict(counting.verifier, program);
                EXPECT_FALSE(error) << program << ": " << error->reason();
            }
            return counting.reads;
        }
        int totalReads(const std::map<fs::path, int>& reads)
        {
            int total = 0;
            for (const auto& [file, count] : reads)
                total += count;
            return total;
        }

        fs::path record;
        std::vector<fs::path> programs;
    };

    TEST_F(LinuxEngineCodeVerifierRecordTest, TheNextLaunchReadsNothingThatStayedTheSame)
    {
        EXPECT_EQ(totalReads(launch()), int(programs.size()));
        struct stat info { };
        ASSERT_EQ(::stat(record.c_str(), &info), 0);
        // The mask drops the file type bits. Group and others get no access, which the record
        // needs in order to be believed at the next launch.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(totalReads(launch()), 0);
        // The launch before this one read nothing; the record must still hold every proof after
        // it.
        EXPECT_EQ(totalReads(launch()), 0);
        // Without a record, each launch reads everything again.
        CountingVerifier unrecorded(anHourOn);
        for (const auto& program : programs)
            EXPECT_FALSE(verdict(unrecorded.verifier, program));
        EXPECT_EQ(totalReads(unrecorded.reads), int(programs.size()));
    }

    TEST_F(LinuxEngineCodeVerifierRecordTest, TheNextLaunchChecksAChangedFileAgain)
    {
        auto launcherFile = fs::canonical(installation.launcher());
        ageContents(launcherFile);
        // Run for its record; the counts don't matter here.
        launch();
        char original = 0;
        std::ifstream(launcherFile, std::ios::binary).seekg(100).get(original);
        overwriteByte(launcherFile, 100, char(~original));
        {
            // Checks the launcher alone, with the same record. The changed stamp no longer fits
            // the recorded proof, so the file is read once and refused.
            CountingVerifier counting(anHourOn, std::make_shared<DebianPackageDatabase>(), record);
            auto error = verdict(counting.verifier, installation.launcher());
            ASSERT_TRUE(error);
            EXPECT_NE(error->reason().find("differs"), std::string::npos) << error->reason();
            EXPECT_EQ(counting.reads[launcherFile], 1);
        }
        overwriteByte(launcherFile, 100, original);
        auto reads = launch();
        // The bytes are back but the change time has moved, so the launcher has to be proven
        // again. The total of 1 shows that the other programs' proofs survived the launch that
        // refused the launcher.
        EXPECT_EQ(reads[launcherFile], 1);
        EXPECT_EQ(totalReads(reads), 1);
    }

    // The system's emulator against a package database of the test's own: a proof stands only for
    // the database it was checked against.
    TEST_F(LinuxEngineCodeVerifierRecordTest, APackageChangeChecksAgain)
    {
        auto imageTool = fs::canonical(installation.imageTool());
        auto admin = folder.path() / "dpkg";
        fs::create_directories(admin / "info");
        std::string lists;
        // Copies just the lists that mention the image tool, so the small database knows its sum.
        // The search uses the path without its leading slash, as the lists write it.
        for (const auto& entry : fs::directory_iterator("/var/lib/dpkg/info"))
            if (entry.path().extension() == ".md5sums"
                && FileIO::read(entry.path()).find(imageTool.relative_path().string()) != std::string::npos)
                fs::copy_file(entry.path(), admin / "info" / entry.path().filename());
        FileIO::writeAtomically(admin / "status", "");
        // The other programs needn't be in the copied lists and could be refused, so the launches
        // here check the image tool alone.
        programs = { installation.imageTool() };
        // A new object for each launch, as in a new process, so nothing read from the lists
        // earlier is reused.
        auto database = [&] { return std::make_shared<DebianPackageDatabase>(admin); };
        EXPECT_EQ(totalReads(launch(database())), 1);
        EXPECT_EQ(totalReads(launch(database())), 0);
        // An upgrade lists another sum for the program; the record's proof no longer holds.
        for (const auto& entry : fs::directory_iterator(admin / "info")) {
            auto text = FileIO::read(entry.path());
            auto at = text.find(imageTool.relative_path().string());
            ASSERT_NE(at, std::string::npos);
            // Steps back from the path to the start of its line, where the sum stands. With no
            // newline before it, the path is on the first line and the start is 0; otherwise it is
            // one past the newline. The 32 characters replaced are exactly the sum.
            auto line = text.rfind('\n', at);
            line = line == std::string::npos ? 0 : line + 1;
            text.replace(line, 32, std::string(32, '0'));
            fs::remove(entry.path());
            FileIO::writeAtomically(entry.path(), text);
        }
        // Changes the database's state along with its lists, as a real upgrade would. The recorded
        // proof names the old state and so no longer applies.
        FileIO::writeAtomically(admin / "status", "Package: qemu-utils\n");
        CountingVerifier counting(anHourOn, database(), record);
        auto error = verdict(counting.verifier, installation.imageTool());
        ASSERT_TRUE(error);
        EXPECT_NE(error->reason().find("differs from the package database"), std::string::npos) << error->reason();
        // The program's own stamp hasn't changed. The read happens because a recorded digest that
        // doesn't match the expected sum is not enough to refuse a file: its bytes are hashed
        // first.
        EXPECT_EQ(counting.reads[imageTool], 1);
    }

    TEST_F(LinuxEngineCodeVerifierRecordTest, IgnoresARecordOthersCouldHaveWritten)
    {
        auto launcherFile = fs::canonical(installation.launcher());
        // Writes the changed text back as this user's file with mode 0600, so it still passes the
        // ownership and permission checks and the case tests the contents alone.
        auto rewrite = [&](const std::function<void(std::string&)>& change) {
            auto text = FileIO::read(record);
            change(text);
            fs::remove(record);
            FileIO::writeAtomically(record, text, 0600);
        };
        struct Case {
            const char* name;
            std::function<void()> tamper;
            int reads; // by the next launch
        } cases[] = {
            { "left alone", [] {}, 0 },
            { "group-writable", [&] { ::chmod(record.c_str(), 0620); }, int(programs.size()) },
            { "in a folder others can write", [&] { ::chmod(record.parent_path().c_str(), 0777); },
                int(programs.size()) },
            { "a link to a record",
                [&] {
                    // The link's target is still the genuine record with its owner and mode
                    // intact, so being a link is the sole reason to ignore it.
                    fs::rename(record, record.string() + ".real");
                    fs::create_symlink(record.string() + ".real", record);
                },
                int(programs.size()) },
            { "not a record",
                [&] { rewrite([](std::string& text) { text = "{\"schemaVersion\": 1, \"files\": 7}"; }); },
                int(programs.size()) },
            { "cut short", [&] { rewrite([](std::string& text) { text.resize(text.size() / 2); }); },
                int(programs.size()) },
            // The right stamps with wrong digests: read again, and still trusted.
            { "other digests",
                [&] {
                    rewrite([](std::string& text) {
                        // The digests keep their length so that the entries still decode. The
                        // changed reference keeps them from passing as proofs, so the verifier
                        // falls back on comparing digests, finds a mismatch and reads the files.
                        auto json = nlohmann::json::parse(text);
                        for (auto& file : json["files"]) {
                            auto digest = file["digest"].get<std::string>();
                            file["digest"] = std::string(digest.size(), '0');
                            file["reference"] = "another";
                        }
                        text = json.dump();
                    });
                },
                int(programs.size()) },
        };
        for (const auto& test : cases) {
            std::error_code ignored;
            // Clears the record, its folder and anything the previous case left there, then lets a
            // launch write a good record to tamper with.
            fs::remove_all(record.parent_path(), ignored);
            launch();
            ASSERT_TRUE(fs::exists(record)) << test.name;
            test.tamper();
            // `launch` also expects every program to be trusted, so a bad record may cost reads
            // but must not turn into a refusal.
            auto reads = launch();
            EXPECT_EQ(totalReads(reads), test.reads) << test.name;
            if (test.reads) {
                EXPECT_EQ(reads[launcherFile], 1) << test.name;
            }
            ::chmod(record.parent_path().c_str(), 0755);
        }
    }

    TEST_F(LinuxEngineCodeVerifierRecordTest, IgnoresARecordOfAnotherUser)
    {
        if (!AnotherUser::available())
            GTEST_SKIP() << AnotherUser::missing;
        launch();
        // Contents and mode stay valid; the owner alone makes the record unacceptable.
        ASSERT_TRUE(AnotherUser::give(record));
        EXPECT_EQ(totalReads(launch()), int(programs.size()));

        // The launch wrote its record anew, ours again; now the folder is the other user's.
        ASSERT_TRUE(AnotherUser::give(record.parent_path()));
        EXPECT_EQ(totalReads(launch()), int(programs.size()));
        // Taken back, so the test's folder can go.
        auto takeBack = AnotherUser::rootOverOthers();
        // Appends the chown to the helper's command prefix, forming one argument list. With -h a
        // link would itself be changed and not its target.
        takeBack.insert(takeBack.end(), { "chown", "-h", "0:0", record.parent_path().string() });
        EXPECT_EQ(PeerProgram::status(takeBack), 0);
    }

    TEST(LinuxEngineCodeVerifier, DecodesOnlyWholeRecords)
    {
        EXPECT_TRUE(LinuxEngineCodeVerifier::decodeRecord("").empty());
        EXPECT_TRUE(LinuxEngineCodeVerifier::decodeRecord("[]").empty());
        EXPECT_TRUE(LinuxEngineCodeVerifier::decodeRecord(R"({"schemaVersion":2,"files":[]})").empty());
        const std::string good = R"({"path":"/usr/bin/x","algorithm":"md5","device":1,"inode":2,"size":3,)"
                                 R"("modifiedNanoseconds":4,"changedNanoseconds":5,)"
                                 R"("digest":"0123456789abcdef0123456789abcdef","reference":"dpkg 1"})";
        // Must decode to one entry, otherwise the empty results below would prove nothing.
        auto one = LinuxEngineCodeVerifier::decodeRecord(R"({"schemaVersion":1,"files":[)" + good + "]}");
        ASSERT_EQ(one.size(), 1u);
        EXPECT_EQ(LinuxEngineCodeVerifier::decodeRecord(LinuxEngineCodeVerifier::encodeRecord(one)).size(), 1u);
        // Each pair spoils one field of the good entry: an unknown algorithm, a short digest,
        // upper-case hex digits, a relative path, a negative device, a size given as text and an
        // empty reference. The upper-case piece is as long as the 20 characters it replaces, so
        // the digest keeps its 32 and fails on case alone.
        for (auto [from, to] : std::initializer_list<std::pair<const char*, const char*>> { { "\"md5\"", "\"crc\"" },
                 { "0123456789abcdef0123456789abcdef", "0123" }, { "0123456789abcdef0123", "ABCDEF0123456789ABCD" },
                 { "\"/usr/bin/x\"", "\"usr/bin/x\"" }, { "\"device\":1", "\"device\":-1" },
                 { "\"size\":3", "\"size\":\"3\"" }, { "\"dpkg 1\"", "\"\"" } }) {
            auto bad = good;
            // The text to replace must occur in `good`; otherwise `find` returns npos and
            // `replace` throws. The spoiled entry then follows the good one, so a decoder that
            // kept what it had read so far would return one entry instead of none.
            bad.replace(bad.find(from), std::strlen(from), to);
            EXPECT_TRUE(
                LinuxEngineCodeVerifier::decodeRecord(R"({"schemaVersion":1,"files":[)" + good + "," + bad + "]}")
                    .empty())
                << bad;
        }
    }

    TEST(LinuxEngineCodeVerifier, HasNoUpdateFeedToVerify)
    {
        LinuxEngineCodeVerifier verifier;
        try {
            // The failure on the next line is reached just when this call returns without
            // throwing.
            verifier.verifyDetachedSignature({ 1, 2 }, { 3 }, "Debian");
            ADD_FAILURE();
        } catch (const QEMUEngineVerificationError& error) {
            EXPECT_EQ(error.kind(), VerificationKind::untrustedManifest);
            EXPECT_EQ(error.text(), "The engine update information couldn't be verified.");
        }
    }

}
}
