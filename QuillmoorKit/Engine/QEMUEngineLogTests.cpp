#include "Platform/Core/FileIO.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Engine/QEMUEngineLog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace qm;
namespace fs = std::filesystem;

TEST(QEMUEngineLog, RotationKeepsTheNewestMebibyteOfANonEmptyLog)
{
    struct Case {
        const char* what;
        std::optional<std::string> log; // none: no log file
        std::optional<std::string> previousBefore;
        std::optional<std::string> previousAfter;
        bool logRemains;
    };
    std::string big(3 * 1048576, 'a');
    for (size_t i = 0; i < big.size(); i += 4096)
        big[i] = char('A' + (i / 4096) % 26);
    std::string exact(1048576, 'x');
    const std::vector<Case> cases = {
        { "no log", std::nullopt, "old", "old", false },
        { "empty log", "", "old", "old", true },
        { "500 bytes", std::string(500, 'z'), "old", std::string(500, 'z'), false },
        { "exactly 1 MiB", exact, std::nullopt, exact, false },
        { "3 MiB", big, "old", big.substr(big.size() - 1048576), false },
    };
    for (const auto& c : cases) {
        TemporaryFolder folder;
        fs::path log = folder.path() / "Engine.log";
        fs::path previous = QEMUEngineLog::previousURL(log);
        EXPECT_EQ(previous, folder.path() / "Engine.previous.log");
        if (c.log)
            FileIO::writeAtomically(log, *c.log);
        if (c.previousBefore)
            FileIO::writeAtomically(previous, *c.previousBefore);
        QEMUEngineLog::rotate(log);
        if (c.previousAfter)
            EXPECT_TRUE(fs::exists(previous) && FileIO::read(previous) == *c.previousAfter) << c.what;
        else
            EXPECT_FALSE(fs::exists(previous)) << c.what;
        EXPECT_EQ(fs::exists(log), c.logRemains) << c.what;
    }
}

TEST(QEMUEngineLog, OpeningReplacesTheLogAndAppends)
{
    TemporaryFolder folder;
    fs::path log = folder.path() / "Engine.log";
    FileIO::writeAtomically(log, "old run\n");
    FileDescriptor fd = QEMUEngineLog::openForWriting(log);
    ASSERT_TRUE(fd.isOpen());
    EXPECT_EQ(FileIO::read(log), "");
    ASSERT_EQ(::write(fd.get(), "one\n", 4), 4);
    ::lseek(fd.get(), 0, SEEK_SET);
    ASSERT_EQ(::write(fd.get(), "two\n", 4), 4);
    EXPECT_EQ(FileIO::read(log), "one\ntwo\n");
    EXPECT_THROW(QEMUEngineLog::openForWriting(folder.path() / "missing" / "Engine.log"), FileError);
}

// A link named Engine.log never makes the engine create, truncate or read a file elsewhere: the
// start that would write through it is refused and the link stays as it is.
TEST(QEMUEngineLog, ALinkInPlaceOfTheLogIsRefused)
{
    struct Case {
        const char* what;
        std::optional<std::string> target; // none: the link points at nothing
    };
    const Case cases[] = { { "dangling", std::nullopt }, { "empty file", "" }, { "file", "host secrets\n" } };
    for (const auto& c : cases) {
        TemporaryFolder folder;
        fs::create_directories(folder.path() / "VM.quillmoor");
        fs::path outside = folder.path() / "outside.txt";
        if (c.target)
            FileIO::writeAtomically(outside, *c.target);
        fs::path log = folder.path() / "VM.quillmoor" / "Engine.log";
        fs::create_symlink(outside, log);

        QEMUEngineLog::rotate(log);
        try {
            QEMUEngineLog::openForWriting(log);
            ADD_FAILURE() << c.what << ": opened";
        } catch (const FileError& error) {
            EXPECT_EQ(error.code(), ELOOP) << c.what;
        }
        EXPECT_TRUE(fs::is_symlink(log)) << c.what;
        EXPECT_FALSE(fs::exists(QEMUEngineLog::previousURL(log))) << c.what;
        if (c.target)
            EXPECT_EQ(FileIO::read(outside), *c.target) << c.what;
        else
            EXPECT_FALSE(fs::exists(outside)) << c.what;
    }
}

TEST(QEMUInstallerBoot, KeysArePressedOnlyForAFreshWindowsInstall)
{
    QEMUMachineConfig windows;
    windows.guest = GuestOS::windows;
    windows.installMedia = "/isos/Win11.iso";
    auto with = [&](auto change) {
        QEMUMachineConfig config = windows;
        change(config);
        return config;
    };
    const uint64_t fewMiB = 3 * 1048576;
    struct Case {
        const char* what;
        QEMUMachineConfig config;
        std::optional<uint64_t> allocated;
        bool expected;
    };
    const std::vector<Case> cases = {
        { "fresh install", windows, fewMiB, true },
        { "installer first said yes", with([](auto& c) { c.bootInstallerFirst = true; }), fewMiB, true },
        { "installer first said no", with([](auto& c) { c.bootInstallerFirst = false; }), fewMiB, false },
        { "disk already 64 MiB", windows, QEMUInstallerBoot::emptyDiskLimit, false },
        { "disk size unknown", windows, std::nullopt, false },
        { "no installer disc", with([](auto& c) { c.installMedia.reset(); }), fewMiB, false },
        { "Linux", with([](auto& c) { c.guest = GuestOS::linux; }), fewMiB, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(QEMUInstallerBoot::shouldPressKeys(c.config, c.allocated), c.expected) << c.what;

    EXPECT_EQ(QEMUInstallerBoot::keyPressDelays(false), std::vector<double>(15, 1.0));
    EXPECT_EQ(QEMUInstallerBoot::keyPressDelays(true), std::vector<double>(45, 1.0));
}

TEST(QEMUInstallerBoot, AllocatedBytesCountBlocksNotLength)
{
    TemporaryFolder folder;
    fs::path sparse = folder.path() / "Disk.qcow2";
    {
        FileDescriptor fd(::open(sparse.c_str(), O_WRONLY | O_CREAT, 0600));
        ASSERT_EQ(::ftruncate(fd.get(), 1LL << 30), 0);
        ASSERT_EQ(::pwrite(fd.get(), "x", 1, 0), 1);
    }
    auto allocated = QEMUInstallerBoot::allocatedBytes(sparse);
    ASSERT_TRUE(allocated);
    EXPECT_GT(*allocated, 0u);
    EXPECT_LT(*allocated, QEMUInstallerBoot::emptyDiskLimit);
    EXPECT_FALSE(QEMUInstallerBoot::allocatedBytes(folder.path() / "missing"));
}
