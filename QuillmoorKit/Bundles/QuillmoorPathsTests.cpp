/*
 * Checks the folder paths against a temporary home set through the environment, and what is read
 * about a volume against the system's own figures. The environment belongs to the whole process,
 * so the first test clears its two variables when done.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Core/FileSystem.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Bundles/LibraryVolumeInfo.h"
#include "QuillmoorKit/Bundles/QuillmoorPaths.h"

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

using namespace qm;
namespace fs = std::filesystem;

TEST(QuillmoorPaths, FoldersAreComputedNotCreated)
{
    TemporaryFolder home;
    ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
    EXPECT_EQ(QuillmoorPaths::library(), home.path() / "data" / "Quillmoor" / "Library");
    EXPECT_EQ(QuillmoorPaths::images(), home.path() / "cache" / "Quillmoor" / "Images");
    EXPECT_EQ(QuillmoorPaths::disposable(), home.path() / "cache" / "Quillmoor" / "Disposable");
    // Asking for the three paths above must have left the home empty.
    EXPECT_TRUE(fs::is_empty(home.path()));

    QuillmoorPaths::createDirectory(QuillmoorPaths::library());
    // The second call meets an existing folder and must not throw.
    QuillmoorPaths::createDirectory(QuillmoorPaths::library());
    EXPECT_TRUE(fs::is_directory(QuillmoorPaths::library()));
    FileIO::writeAtomically(home.path() / "file", "x");
    // A plain file stands where a parent folder is needed, so nothing can be made below it.
    EXPECT_THROW(QuillmoorPaths::createDirectory(home.path() / "file" / "below"), FileError);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CACHE_HOME");
}

TEST(LibraryVolumeInfo, Read)
{
    TemporaryFolder folder;
    // Other tests write and delete large files at the same time: compare within a quiet moment,
    // when the free space reads the same just before and just after.
    auto freeBytes = [&] {
        struct statvfs volume { };
        EXPECT_EQ(::statvfs(folder.path().c_str(), &volume), 0);
        // Blocks open to ordinary users times the block size, as doubles so that the product can't
        // overflow.
        return double(volume.f_bavail) * double(volume.f_frsize);
    };
    LibraryVolumeInfo info;
    double before = 0, after = 0;
    // After 20 restless attempts the last reading is compared anyway, within the wider 64 MB
    // below.
    for (int attempt = 0; attempt < 20; ++attempt) {
        before = freeBytes();
        info = LibraryVolumeInfo::read(folder.path());
        after = freeBytes();
        if (std::abs(after - before) < 4e6)
            break;
    }
    ASSERT_TRUE(info.availableBytes);
    EXPECT_NEAR(double(*info.availableBytes), before, 64e6);
    // A missing root reports its parent's volume.
    auto clones = FileSystem::supportsCloning(folder.path());
    EXPECT_EQ(info.supportsCloning, clones);
    auto missing = LibraryVolumeInfo::read(folder.path() / "Library");
    EXPECT_EQ(missing.supportsCloning, clones);
    EXPECT_EQ(missing.name, info.name);
    // Here the parent is missing too, so nothing is reported.
    EXPECT_EQ(LibraryVolumeInfo::read(folder.path() / "a" / "b"), LibraryVolumeInfo {});

    // Gigabytes are 10^9 bytes and rounded down: 1999999999 gives 1.
    EXPECT_EQ((LibraryVolumeInfo { std::nullopt, std::nullopt, 1'999'999'999 }).availableGigabytes(), 1);
    // Not knowing whether cloning works differs from knowing that it doesn't.
    EXPECT_NE((LibraryVolumeInfo { "A", std::nullopt, 5 }), (LibraryVolumeInfo { "A", false, 5 }));
    EXPECT_EQ(LibraryVolumeInfo {}.availableGigabytes(), std::nullopt);
}

TEST(LibraryVolumeInfo, NameOfATmpfsMount)
{
    struct stat shm {
    }, dev {};
    // An equal device number means that /dev/shm is just a folder within /dev's file system.
    if (::stat("/dev/shm", &shm) != 0 || ::stat("/dev", &dev) != 0 || shm.st_dev == dev.st_dev)
        GTEST_SKIP() << "/dev/shm is not a mount of its own here";
    EXPECT_EQ(LibraryVolumeInfo::volumeName("/dev/shm"), "shm");
}
