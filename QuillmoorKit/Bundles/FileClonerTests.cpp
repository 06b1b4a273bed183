/*
 * Exercises the sparse copy, the cloner's item, tree, merge, swap and move operations and the
 * clone-method helpers on real files in a temporary folder. Sources are built with writeAt,
 * contents are compared through FileIO, and disk use is measured with blocksOf. Tests that count
 * progress or need a fixed method turn cloning off, so that the volume under the temporary folder
 * can't change the outcome. The last test brings its own reflink volume and is skipped where it
 * can't be mounted.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Core/FileSystem.h"
#include "Platform/Testing/PeerProgram.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Platform/Testing/TestData.h"
#include "QuillmoorKit/Bundles/FileCloner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qm;
namespace fs = std::filesystem;

namespace {

constexpr int64_t MiB = 1 << 20;

// Writes without truncating, so several calls on one path build up a sparse file, and an empty
// string just creates it. A failed ASSERT returns from this helper alone; the calling test goes
// on.
void writeAt(const fs::path& path, int64_t offset, const std::string& bytes)
{
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT, 0644));
    ASSERT_TRUE(fd.isOpen());
    ASSERT_EQ(::pwrite(fd.get(), bytes.data(), bytes.size(), offset), ssize_t(bytes.size()));
}

int64_t blocksOf(const fs::path& path)
{
    struct stat info { };
    ::stat(path.c_str(), &info);
    // st_blocks counts units of 512 bytes whatever the file system's block size, so this is the
    // space allocated, not the length. After a failed stat it is 0.
    return int64_t(info.st_blocks) * 512;
}

}

TEST(SparseFile, CopyKeepsHolesSkipsZeroChunksAndReportsChunkEnds)
{
    TemporaryFolder folder;
    auto source = folder.path() / "Disk.img", destination = folder.path() / "Copy.img";
    // The comma expression creates the file first, because resize_file needs one that exists.
    // Growing it writes nothing, so the whole 1 GiB starts as a hole.
    fs::resize_file((writeAt(source, 0, ""), source), 1024 * MiB);
    // The first run goes 100 bytes past a 1 MiB chunk, so it ends inside a block. The second fills
    // the last 4096 bytes, so the copy must reach the very end of the file.
    auto first = randomBytes(size_t(MiB + 100), 1), second = randomBytes(4096, 2);
    writeAt(source, 10 * MiB, first);
    writeAt(source, 300 * MiB, std::string(size_t(2 * MiB), '\0')); // data blocks that hold only zeros
    writeAt(source, 1024 * MiB - 4096, second);
    ::chmod(source.c_str(), 0640);

    // On 4096-byte blocks the first run gives 1 MiB and then 4096, the zeros give two steps of 1
    // MiB, and the tail gives 4096: 3 MiB + 8192 in total.
    std::vector<int64_t> reported;
    SparseFile::copy(source, destination, [&](int64_t count) {
        reported.push_back(count);
        return true;
    });
    // The data walked, chunk by chunk, zero chunks too, holes not at all: it ends at the data size,
    // the total a copy's bar is measured against. Data ranges end on block boundaries, so the tail
    // of the first run reads up to its block's end.
    EXPECT_EQ(reported, (std::vector<int64_t> { MiB, MiB + 4096, 2 * MiB + 4096, 3 * MiB + 4096, 3 * MiB + 8192 }));
    EXPECT_EQ(reported.back(), SparseFile::dataSize(source));
    EXPECT_EQ(reported.back(), FileCloner::dataBytes(source));
    EXPECT_EQ(SparseFile::fileSize(destination), 1024 * MiB);
    // Holes read as zeros, so this covers the skipped zero chunks as well as the data and its
    // offsets.
    EXPECT_EQ(FileIO::read(destination, size_t(2) << 30), FileIO::read(source, size_t(2) << 30));
    // The 2 MiB of zeros must not take up space in the copy. The bound is the two random runs plus
    // 64 KiB of slack, which written zeros would far exceed.
    EXPECT_LE(blocksOf(destination), int64_t(first.size() + second.size()) + 64 * 1024);
    EXPECT_LE(SparseFile::dataSize(destination), blocksOf(destination));
    struct stat info { };
    ::stat(destination.c_str(), &info);
    // The source was created as 0644 and then changed to 0640, so this shows that the mode comes
    // from the source.
    EXPECT_EQ(info.st_mode & 0777, 0640u);

    // An empty file and a file of one large hole copy with nothing written and no progress.
    for (int64_t size : { int64_t(0), 64 * MiB }) {
        auto empty = folder.path() / ("empty-" + std::to_string(size)),
             copy = folder.path() / ("copy-" + std::to_string(size));
        writeAt(empty, 0, "");
        fs::resize_file(empty, uintmax_t(size));
        bool called = false;
        // The assignment also returns true, so an unexpected call would be recorded without
        // cancelling the copy.
        SparseFile::copy(empty, copy, [&](int64_t) { return called = true; });
        EXPECT_FALSE(called);
        EXPECT_EQ(SparseFile::fileSize(copy), size);
        // The length is right yet no block is allocated: the hole was carried over, not filled.
        EXPECT_EQ(blocksOf(copy), 0);
    }
}

TEST(SparseFile, FailuresLeaveNoDestination)
{
    TemporaryFolder folder;
    auto source = folder.path() / "Disk.img", destination = folder.path() / "Copy.img";
    // Three chunks of data, so there is still something to copy after the first progress call,
    // where both callbacks below step in.
    writeAt(source, 0, randomBytes(size_t(3 * MiB), 3));

    try {
        SparseFile::copy(source, destination, [](int64_t) { return false; });
        FAIL();
    } catch (const FileClonerError& error) {
        // Equality compares kind, operation, path and code but not the text, which is why the text
        // is checked apart.
        EXPECT_EQ(error, FileClonerError::cancelled());
        EXPECT_EQ(error.text(), "Canceled.");
    }
    EXPECT_FALSE(fs::exists(destination));

    // A source that shrinks under the copy fails instead of giving zeros where its data was.
    try {
        // The first call cuts the source from 3 MiB to 1.5 MiB, so the data can't be read to its
        // expected end. Later calls set the same length again and change nothing.
        SparseFile::copy(source, destination, [&](int64_t) {
            ::truncate(source.c_str(), MiB + MiB / 2);
            return true;
        });
        FAIL();
    } catch (const FileClonerError& error) {
        EXPECT_EQ(error.operation(), "copy");
        // The error names the source, as that is the file that came up short.
        EXPECT_EQ(error.path(), source.string());
    }
    EXPECT_FALSE(fs::exists(destination));

    writeAt(destination, 0, "x");
    try {
        SparseFile::copy(source, destination);
        FAIL();
    } catch (const FileClonerError& error) {
        EXPECT_EQ(error, FileClonerError::posix("copy", destination.string(), EEXIST));
        EXPECT_EQ(error.text(), "Couldn't copy \u201CCopy.img\u201D (File exists).");
    }
    // Clean-up after a failure must leave alone a file that the copy did not create.
    EXPECT_EQ(FileIO::read(destination), "x");
}

TEST(FileCloner, CloneOntoAnExistingFileFailsWithoutFallingBack)
{
    TemporaryFolder folder;
    writeAt(folder.path() / "a", 0, "data");
    writeAt(folder.path() / "b", 0, "keep");
    try {
        FileCloner {}.cloneItem(folder.path() / "a", folder.path() / "b");
        FAIL();
    } catch (const FileClonerError& error) {
        // For the same EEXIST a clone names the source, where SparseFile::copy names the
        // destination. The error is expected whether or not the volume can clone.
        EXPECT_EQ(error, FileClonerError::posix("clone", (folder.path() / "a").string(), EEXIST));
    }
    EXPECT_EQ(FileIO::read(folder.path() / "b"), "keep");
    // Where the volume can't clone, the copy falls back to bytes.
    auto method = FileCloner {}.cloneItem(folder.path() / "a", folder.path() / "c");
    EXPECT_EQ(FileIO::read(folder.path() / "c"), "data");
    EXPECT_EQ(
        FileCloner { .allowsCloning = false }.cloneItem(folder.path() / "a", folder.path() / "d"), CloneMethod::copy);
    // The method depends on the volume, so a clone is accepted only where the probe reports
    // support; an unknown answer counts as no.
    EXPECT_TRUE(method == CloneMethod::copy || FileSystem::supportsCloning(folder.path()).value_or(false));
}

TEST(FileCloner, TreeCopyReportsRunningTotalsSkipsAndCopiesLinksAsLinks)
{
    TemporaryFolder folder;
    auto source = folder.path() / "VM.quillmoor";
    fs::create_directories(source / "Snapshots" / "A");
    fs::create_directories(source / "Drives");
    writeAt(source / "Snapshots" / "A" / "Disk.img", 0, "snap");
    writeAt(source / "Drives" / "one.img", 0, "one");
    writeAt(source / "Drives" / "two.img", 0, "two");
    writeAt(source / "Config.json", 0, std::string(10, 'c'));
    // The target doesn't exist, so a copy that followed the link would fail; the link itself has
    // to be read and made again.
    fs::create_symlink("/nowhere/at/all", source / "dangling");
    ::mkfifo((source / "pipe").c_str(), 0644);

    auto destination = folder.path() / "Copy.quillmoor";
    std::vector<int64_t> reported;
    // Skip entries are paths relative to the top of the copy: the first drops a whole folder, the
    // second one file from a folder that is still copied.
    auto method = FileCloner { .allowsCloning = false }.copyDirectory(
        source, destination, { "Snapshots", "Drives/two.img" }, [&](int64_t count) {
            reported.push_back(count);
            return true;
        });
    EXPECT_EQ(method, CloneMethod::copy);
    EXPECT_FALSE(fs::exists(destination / "Snapshots"));
    EXPECT_TRUE(fs::exists(destination / "Drives" / "one.img"));
    EXPECT_FALSE(fs::exists(destination / "Drives" / "two.img"));
    // A pipe is neither file, folder nor link, so it is left out. symlink_status looks at the
    // entry itself.
    EXPECT_FALSE(fs::exists(fs::symlink_status(destination / "pipe")));
    EXPECT_EQ(fs::read_symlink(destination / "dangling"), "/nowhere/at/all");
    // Two small files remain, one.img and Config.json, with one call for each. The folders and the
    // link add no calls.
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported.back(), 13); // 10 + 3, in whichever order the listing gave

    // Running totals across files: 10, 20, 30 bytes give 10, 30, 60.
    auto flat = folder.path() / "flat";
    fs::create_directory(flat);
    writeAt(flat / "a", 0, std::string(10, 'a'));
    auto out = folder.path() / "out";
    fs::create_directory(out);
    // The total and the flag belong to the caller and pass through all three copyTree calls, so
    // the count goes on where the previous tree ended.
    int64_t total = 0;
    bool copied = false;
    std::vector<int64_t> totals;
    FileCloner cloner { .allowsCloning = false };
    auto record = [&](int64_t count) {
        totals.push_back(count);
        return true;
    };
    cloner.copyTree(flat, out, "", {}, total, record, copied);
    // Each round must offer just one new file; left in place, this one would run into its own copy
    // in the destination.
    fs::remove(flat / "a");
    writeAt(flat / "b", 0, std::string(20, 'b'));
    cloner.copyTree(flat, out, "", {}, total, record, copied);
    fs::remove(flat / "b");
    writeAt(flat / "c", 0, std::string(30, 'c'));
    cloner.copyTree(flat, out, "", {}, total, record, copied);
    EXPECT_EQ(totals, (std::vector<int64_t> { 10, 30, 60 }));
    EXPECT_EQ(total, 60);
    EXPECT_TRUE(copied);

    // A cancelled folder copy leaves no destination folder.
    EXPECT_THROW(
        cloner.copyDirectory(source, folder.path() / "Cancelled", {}, [](int64_t) { return false; }), FileClonerError);
    EXPECT_FALSE(fs::exists(folder.path() / "Cancelled"));
}

TEST(FileCloner, CopyItemMergesTwoFoldersFirstWins)
{
    TemporaryFolder folder;
    auto primary = folder.path() / "snapshot", secondary = folder.path() / "current";
    fs::create_directories(primary);
    fs::create_directories(secondary);
    // disk.img is in both folders with different contents, so the merged file shows which side
    // won.
    writeAt(primary / "disk.img", 0, "from snapshot");
    writeAt(secondary / "disk.img", 0, "current");
    writeAt(secondary / "added.img", 0, "added");
    writeAt(secondary / ".hidden", 0, "hidden");
    FileCloner cloner;
    cloner.copyItem(primary, secondary, folder.path() / "merged");
    EXPECT_EQ(FileIO::read(folder.path() / "merged" / "disk.img"), "from snapshot");
    EXPECT_EQ(FileIO::read(folder.path() / "merged" / "added.img"), "added");
    // Hidden entries of the secondary folder stay out even though the primary has none by that
    // name.
    EXPECT_FALSE(fs::exists(folder.path() / "merged" / ".hidden"));

    // A missing primary is no error: the result is then built from the secondary alone.
    cloner.copyItem(folder.path() / "none", secondary, folder.path() / "onlySecond");
    EXPECT_EQ(FileIO::read(folder.path() / "onlySecond" / "disk.img"), "current");

    // Folders among the added entries are copied whole, file by file.
    fs::create_directories(secondary / "sub" / "deeper");
    writeAt(secondary / "sub" / "a.img", 0, "a");
    writeAt(secondary / "sub" / "deeper" / "b.img", 0, "b");
    // The target is relative, so the copied link leads to the copied a.img beside it.
    fs::create_symlink("a.img", secondary / "sub" / "link");
    cloner.copyItem(primary, secondary, folder.path() / "withFolder");
    EXPECT_EQ(FileIO::read(folder.path() / "withFolder" / "sub" / "a.img"), "a");
    EXPECT_EQ(FileIO::read(folder.path() / "withFolder" / "sub" / "deeper" / "b.img"), "b");
    EXPECT_EQ(fs::read_symlink(folder.path() / "withFolder" / "sub" / "link"), "a.img");
    EXPECT_EQ(FileIO::read(folder.path() / "withFolder" / "disk.img"), "from snapshot");
    // With both folders missing the call returns without an error and creates nothing.
    cloner.copyItem(folder.path() / "none", folder.path() / "neither", folder.path() / "nothing");
    EXPECT_FALSE(fs::exists(folder.path() / "nothing"));
}

TEST(FileCloner, SwapAndMove)
{
    TemporaryFolder folder;
    auto a = folder.path() / "a", b = folder.path() / "b";
    writeAt(a, 0, "first");
    // One file and one folder, since a plain rename of a file onto a folder would fail where an
    // exchange must work.
    fs::create_directory(b);
    FileCloner::swapItems(a, b);
    EXPECT_TRUE(fs::is_directory(a));
    EXPECT_EQ(FileIO::read(b), "first");
    try {
        FileCloner::swapItems(a, folder.path() / "missing");
        FAIL();
    } catch (const FileClonerError& error) {
        EXPECT_EQ(error.operation(), "swap");
        // Of the two paths the error names the one that is missing, here the second.
        EXPECT_EQ(error.path(), (folder.path() / "missing").string());
        EXPECT_EQ(error.code(), ENOENT);
    }
    EXPECT_TRUE(FileCloner::moveItem(b, folder.path() / "c"));
    // The item was moved away above, and a missing source throws; a false result is kept for items
    // on different volumes.
    EXPECT_THROW(FileCloner::moveItem(b, folder.path() / "d"), FileClonerError);
}

TEST(CloneMethod, TextAndCombination)
{
    EXPECT_EQ(combined(CloneMethod::clone, CloneMethod::copy), CloneMethod::copy);
    EXPECT_EQ(combined(CloneMethod::clone, CloneMethod::clone), CloneMethod::clone);
    EXPECT_EQ(cloneMethodFromString("clone"), CloneMethod::clone);
    // Parsing is case-sensitive, so a capital letter makes the text unknown.
    EXPECT_EQ(cloneMethodFromString("Copy"), std::nullopt);
    EXPECT_EQ(toString(CloneMethod::copy), "copy");
}

TEST(SparseFile, SizesOfFilesFoldersAndMissingPaths)
{
    TemporaryFolder folder;
    EXPECT_EQ(SparseFile::allocatedSize(folder.path() / "missing"), 0);
    writeAt(folder.path() / "a", 0, randomBytes(size_t(MiB), 4));
    fs::create_directory(folder.path() / "sub");
    writeAt(folder.path() / "sub" / "b", 0, randomBytes(size_t(MiB), 5));
    auto one = SparseFile::allocatedSize(folder.path() / "a");
    // Allocation is rounded up to blocks and may hold more than the data, hence lower bounds here.
    // The data size below can be exact because 1 MiB is a whole number of blocks.
    EXPECT_GE(one, MiB);
    EXPECT_GE(SparseFile::allocatedSize(folder.path()), 2 * MiB);
    EXPECT_EQ(SparseFile::dataSize(folder.path() / "a"), MiB);
    EXPECT_TRUE(SparseFile::isAllZero({}));
    // 13 isn't a multiple of 8, so the byte changed below lies in a tail that a scan by 8-byte
    // words would have to check apart.
    std::vector<uint8_t> zeros(13, 0);
    EXPECT_TRUE(SparseFile::isAllZero(zeros));
    zeros[12] = 1;
    EXPECT_FALSE(SparseFile::isAllZero(zeros));
}

TEST(FileCloner, ClonesShareBlocksOnAReflinkVolume)
{
    TemporaryFolder folder;
    auto image = folder.path() / "xfs.img", mountPoint = folder.path() / "mnt";
    fs::create_directory(mountPoint);
    // The steps run from left to right and stop at the first that fails, so a machine without
    // root, mkfs.xfs or loop mounts skips the test.
    if (::geteuid() != 0 || PeerProgram::status({ "truncate", "-s", "300M", image.string() }) != 0
        || PeerProgram::status({ "mkfs.xfs", "-q", "-m", "reflink=1", image.string() }) != 0
        || PeerProgram::status({ "mount", "-o", "loop", image.string(), mountPoint.string() }) != 0)
        GTEST_SKIP() << "no reflink volume here: a root-only fixture (mkfs.xfs and a loop mount)";
    // Declared after the temporary folder, so its destructor runs first: the volume is unmounted
    // before the folder's own clean-up, also when an ASSERT leaves early.
    struct Unmount {
        fs::path path;
        ~Unmount() { PeerProgram::status({ "umount", path.string() }); }
    } unmount { mountPoint };

    auto source = mountPoint / "Disk.img";
    // XFS puts off allocating blocks until data is written back, so the sync calls settle the file
    // before it is cloned or measured.
    writeAt(source, 0, randomBytes(size_t(8 * MiB), 6));
    ::sync();
    EXPECT_EQ(FileSystem::supportsCloning(mountPoint), true);
    EXPECT_EQ(FileCloner {}.cloneItem(source, mountPoint / "Clone.img"), CloneMethod::clone);
    EXPECT_EQ(FileIO::read(mountPoint / "Clone.img", 16 * MiB), FileIO::read(source, 16 * MiB));
    // Nothing has been written to the clone yet, so it has no blocks of its own.
    EXPECT_EQ(SparseFile::privateSize(mountPoint / "Clone.img"), 0);
    writeAt(mountPoint / "Clone.img", 0, std::string(4096, 'x'));
    ::sync();
    auto grown = SparseFile::privateSize(mountPoint / "Clone.img");
    ASSERT_TRUE(grown);
    EXPECT_GE(*grown, 4096);
    // The volume may unshare more than the one block written, so the range is loose, yet it stays
    // far below the 8 MiB of a full copy.
    EXPECT_LT(*grown, MiB);
    // A folder of fresh clones measures close to nothing beyond its one changed block.
    EXPECT_LT(SparseFile::allocatedSize(mountPoint), 9 * MiB + MiB);
}
