/*
 * Runs VMBundle against real files and compares what it leaves on disk with expected names, sizes
 * and bytes, and with what qemu-img and du report where those programs exist. Tests that touch the
 * disk get their own TemporaryFolder, make a package with VMBundle::create or by hand, change it
 * through the bundle, then look at the result both through the bundle and directly. Two helpers
 * set up conditions a plain folder can't give: LockedFolder makes changes in a folder fail, and
 * otherVolumeFolder finds a place that a rename can't reach. Where the machine can't provide such
 * a condition the test skips itself, so a skipped test says nothing about the behaviour.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Testing/PeerProgram.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Bundles/BundleTestSupport.h"
#include "QuillmoorKit/Bundles/FileClonerError.h"
#include "QuillmoorKit/Bundles/VMBundle.h"
#include "QuillmoorKit/Bundles/VMMoveError.h"
#include "QuillmoorKit/Configuration/VMConfig.h"

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace qm;
namespace fs = std::filesystem;

namespace {

// A null document stands for a failed run, so callers needn't tell a missing program from a
// refused image. Callers check for the program first, so null there means that qemu-img rejected
// the file.
Json qemuImgInfo(const fs::path& image)
{
    // With the format named, qemu-img doesn't probe the image's first bytes to guess one.
    auto result = PeerProgram::run({ "qemu-img", "info", "--output=json", "-f", "raw", image.string() });
    if (!result || result->status != 0)
        return nullptr;
    return Json::parse(result->output);
}

// Fills `length` bytes at `offset` and leaves the rest of the file alone: without O_TRUNC the
// existing size, data and holes stay. A missing file is created, and an offset past the end leaves
// a hole before the new bytes. Multiples of 4096 keep the data regions exact on a file system with
// blocks of that size.
void writeAt(const fs::path& file, int64_t offset, size_t length, char byte)
{
    FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT, 0644));
    std::string bytes(length, byte);
    // A failed ASSERT returns from this helper only. The calling test is marked as failed but
    // carries on.
    ASSERT_EQ(::pwrite(fd.get(), bytes.data(), bytes.size(), offset), ssize_t(bytes.size()));
}

// A folder in which nothing can be added, replaced or removed for its life: read-only to a user,
// immutable to root, whom permissions don't stop. `refusal` is what a change in it fails with.
struct LockedFolder {
    fs::path path;
    // Stays false when the lock couldn't be put on. Tests must check it and skip, since the change
    // they expect to fail would then succeed.
    bool locked = false;
    // The two kinds of lock fail differently: missing write permission gives EACCES, the immutable
    // flag gives EPERM. One test compares the error's text with this number.
    int refusal = ::geteuid() == 0 ? EPERM : EACCES;

    // The folder's contents must be in place before this runs, as nothing can be added afterwards.
    // Only the folder itself is locked: files in it can still be read, and what lies in its
    // subfolders can still change.
    explicit LockedFolder(fs::path folder)
        : path(std::move(folder))
    {
        if (::geteuid() != 0) {
            locked = ::chmod(path.c_str(), 0555) == 0;
            return;
        }
        // The flag needs support from the file system, so chattr can be present and still fail.
        // Both a program that didn't start and a nonzero status leave `locked` false.
        auto chattr = PeerProgram::run({ "chattr", "+i", path.string() });
        locked = chattr && chattr->status == 0;
    }
    // Can be called more than once. A test calls it early, and the destructor then finds `locked`
    // cleared and does nothing.
    void unlock()
    {
        if (!locked)
            return;
        locked = false;
        if (::geteuid() != 0)
            ::chmod(path.c_str(), 0755);
        else
            PeerProgram::run({ "chattr", "-i", path.string() });
    }
    // Tests declare the lock after their TemporaryFolder, so it is destroyed first and the folder
    // is writable again by the time the outer one goes.
    ~LockedFolder() { unlock(); }
};

}

// Pins each enumerator to its name on disk and to its place in `allFiles`. A changed name here
// would mean that existing packages no longer have their files found.
TEST(VMBundle, FileNamesAndURLs)
{
    const std::vector<std::pair<VMBundle::File, std::string>> table { { VMBundle::File::config, "Config.json" },
        { VMBundle::File::disk, "Disk.img" }, { VMBundle::File::auxiliaryStorage, "AuxiliaryStorage" },
        { VMBundle::File::hardwareModel, "HardwareModel" }, { VMBundle::File::machineIdentifier, "MachineIdentifier" },
        { VMBundle::File::nvram, "NVRAM" }, { VMBundle::File::savedState, "SavedState.vzvmsave" },
        { VMBundle::File::savedStateInfo, "SavedState.json" }, { VMBundle::File::thumbnail, "Thumbnail.heic" },
        { VMBundle::File::snapshots, "Snapshots" }, { VMBundle::File::qemuConfig, "QEMU.json" },
        { VMBundle::File::qemuDisk, "Disk.qcow2" }, { VMBundle::File::uefiVariables, "NVRAM.fd" },
        { VMBundle::File::tpm, "TPM" }, { VMBundle::File::unattendDisc, "Unattend.iso" },
        { VMBundle::File::engineLog, "Engine.log" } };
    // Has to be an ASSERT: the loop indexes `allFiles` with the table's positions, and a longer
    // table would read past its end.
    ASSERT_EQ(table.size(), VMBundle::allFiles.size());
    VMBundle bundle("/library/A.quillmoor");
    for (size_t i = 0; i < table.size(); ++i) {
        auto [file, name] = table[i];
        EXPECT_EQ(VMBundle::allFiles[i], file);
        EXPECT_EQ(VMBundle::fileName(file), name);
        EXPECT_EQ(VMBundle::file(name), file);
        EXPECT_EQ(bundle.fileURL(file), fs::path("/library/A.quillmoor") / name);
        bool folder = file == VMBundle::File::snapshots || file == VMBundle::File::tpm;
        EXPECT_EQ(VMBundle::isFolder(file), folder);
    }
    EXPECT_EQ(VMBundle::file("disk.img"), std::nullopt);
    EXPECT_EQ(bundle.disk(), bundle.fileURL(VMBundle::File::disk));
    EXPECT_EQ(bundle.snapshots(), bundle.fileURL(VMBundle::File::snapshots));
}

TEST(VMBundle, CopiesShareThePathAndAMovedOneKeepsIt)
{
    VMBundle bundle("/library/Alpha.quillmoor");
    auto copy = bundle;
    // Compares addresses, not text: both bundles must refer to one path object, which equality
    // alone wouldn't show.
    EXPECT_EQ(&copy.url(), &bundle.url());
    EXPECT_EQ(copy, VMBundle("/library/Alpha.quillmoor"));
    EXPECT_NE(copy, VMBundle("/library/Beta.quillmoor"));
    auto moved = std::move(copy);
    // Reading a moved-from bundle is intended here. VMBundle declares its copy operations and no
    // move ones, so std::move falls back to a copy and the shared pointer isn't emptied.
    EXPECT_EQ(copy.url(), "/library/Alpha.quillmoor");
    // Assignment swaps the pointer in `copy` only. The shared path is const and isn't rewritten,
    // so `moved` still says Alpha.
    copy = VMBundle("/library/Beta.quillmoor");
    EXPECT_EQ(moved.url(), "/library/Alpha.quillmoor");
    EXPECT_EQ(copy.config(), "/library/Beta.quillmoor/Config.json");
}

TEST(VMBundle, StandardizedPathsAndExtension)
{
    // Standardizing drops ".", cancels "x" against "..", and removes the trailing slash, which
    // leaves /library/A.quillmoor. It works on the text alone, so "x" needn't exist.
    VMBundle a("/library/./x/../A.quillmoor/");
    VMBundle b("/library/A.quillmoor");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.id(), "/library/A.quillmoor");
    // Equal bundles must hash alike to work as keys. The hash is taken from the standardized path,
    // so both spellings agree.
    EXPECT_EQ(std::hash<VMBundle>()(a), std::hash<VMBundle>()(b));
    // Letter case counts in the path even though it doesn't in the extension.
    EXPECT_NE(VMBundle("/library/a.quillmoor"), b);
    // Only the last extension counts, so "A.quillmoor.zip" is no package, and a name without a
    // dot, such as "quillmoor", has no extension.
    for (auto [path, expected] :
        std::vector<std::pair<std::string, bool>> { { "/l/A.quillmoor", true }, { "/l/A.QuillMoor", true },
            { "/l/A.quillmoorx", false }, { "/l/quillmoor", false }, { "/l/A.quillmoor.zip", false } })
        EXPECT_EQ(VMBundle::hasBundleExtension(path), expected) << path;
    // Standard paths are kept as they are; every other form is made standard.
    for (auto [path, expected] : std::vector<std::pair<std::string, std::string>> { { "/", "/" },
             { "/l/A.quillmoor", "/l/A.quillmoor" }, { "/l/A.quillmoor/", "/l/A.quillmoor" },
             { "/l//A.quillmoor", "/l/A.quillmoor" }, { "/l/./A.quillmoor", "/l/A.quillmoor" },
             { "/l/x/../A.quillmoor", "/l/A.quillmoor" }, { "/l/A.quillmoor/.", "/l/A.quillmoor" }, { "/l/..", "/" },
             { "/l/.hidden", "/l/.hidden" }, { "/l/...", "/l/..." } })
        EXPECT_EQ(VMBundle::standardized(path), expected) << path;
    // A relative path is taken from the current folder, so the same text can name different
    // packages after a change of directory.
    EXPECT_EQ(VMBundle::standardized("A.quillmoor"), std::filesystem::current_path() / "A.quillmoor");
}

TEST(VMBundle, CreateMakesASparseDiskAndRollsBack)
{
    TemporaryFolder folder;
    auto config = BundleTestSupport::config("Work", 20);
    auto bundle = VMBundle::create(config, folder.path() / "Work.quillmoor");
    EXPECT_EQ(bundle.readConfig(), config);
    EXPECT_TRUE(fs::is_directory(bundle.snapshots()));
    // 20 GB at 10^9 bytes each, not 2^30.
    EXPECT_EQ(bundle.diskSize(), 20'000'000'000);
    // The length is 20'000'000'000 bytes, yet less than 1 MiB may be occupied: the disk must be
    // one large hole, not written zeros.
    EXPECT_LT(bundle.diskAllocatedSize().value(), 1 << 20);
    if (PeerProgram::exists("qemu-img")) {
        auto info = qemuImgInfo(bundle.disk());
        EXPECT_EQ(info["format"], "raw");
        EXPECT_EQ(info["virtual-size"], 20'000'000'000);
        EXPECT_LT(info["actual-size"].get<int64_t>(), 1 << 20);
    }

    // An existing folder is refused and left as it was.
    try {
        VMBundle::create(config, folder.path() / "Work.quillmoor");
        // Reached only when nothing was thrown. An exception of another type passes the catch
        // below and fails the test as well.
        FAIL();
    } catch (const VMBundleError& error) {
        EXPECT_EQ(error.kind(), VMBundleErrorKind::alreadyExists);
        EXPECT_EQ(error.text(), "\u201CWork.quillmoor\u201D already exists.");
    }
    EXPECT_EQ(bundle.readConfig(), config);

    // A disk the file system can't hold: nothing is left behind.
    auto huge = BundleTestSupport::config("Huge", 9'000'000'000);
    // 9'000'000'000 × 10^9 is 9 × 10^18, just under the int64_t limit of about 9.22 × 10^18. The
    // size itself doesn't overflow, so the error must come from making the file, after the package
    // folder was begun.
    EXPECT_THROW(VMBundle::create(huge, folder.path() / "Huge.quillmoor"), FileError);
    EXPECT_FALSE(fs::exists(folder.path() / "Huge.quillmoor"));
}

TEST(VMBundle, DiskImageCreationNeverOverwrites)
{
    TemporaryFolder folder;
    auto image = folder.path() / "Data.img";
    FileIO::writeAtomically(image, "guest data");
    try {
        VMBundle::createDiskImage(image, 1);
        FAIL();
    } catch (const VMBundleError& error) {
        EXPECT_EQ(error.text(), "\u201CData.img\u201D already exists.");
    }
    // The refusal must come before the file is opened for truncation, or the guest's data would be
    // lost despite the error.
    EXPECT_EQ(FileIO::read(image), "guest data");

    VMBundle::createDiskImage(folder.path() / "New.img", 2);
    EXPECT_EQ(fs::file_size(folder.path() / "New.img"), 2'000'000'000u);
}

TEST(VMBundle, GrowDiskOnlyGrows)
{
    TemporaryFolder folder;
    auto bundle = VMBundle::create(BundleTestSupport::config("Grow", 4), folder.path() / "Grow.quillmoor");
    // One block of data behind a hole, so that growing can be seen to keep both.
    writeAt(bundle.disk(), 4096, 4096, 'x');
    // The current size is accepted and changes nothing; only a smaller one is refused.
    bundle.growDisk(4);
    EXPECT_EQ(bundle.diskSize(), 4'000'000'000);
    try {
        bundle.growDisk(3);
        FAIL();
    } catch (const VMBundleError& error) {
        EXPECT_EQ(error.text(), "Disks can only grow.");
    }
    bundle.growDisk(6);
    EXPECT_EQ(bundle.diskSize(), 6'000'000'000);
    // The added 2 GB are a hole: the only data region is still the block written above.
    EXPECT_EQ(SparseFile::dataSize(bundle.disk()), 4096);
    if (PeerProgram::exists("qemu-img")) {
        EXPECT_EQ(qemuImgInfo(bundle.disk())["virtual-size"], 6'000'000'000);
    }

    fs::remove(bundle.disk());
    // A missing disk is a file error, not a refusal to shrink, and growing doesn't create a new
    // one.
    EXPECT_THROW(bundle.growDisk(1), FileError);
}

TEST(VMBundle, SizesAgreeWithPeers)
{
    TemporaryFolder folder;
    auto bundle = VMBundle::create(BundleTestSupport::config("Sizes", 1), folder.path() / "Sizes.quillmoor");
    writeAt(bundle.disk(), 0, 65536, 'a');
    // The offset is 500'002'816, well inside the 1 GB disk and on a 4096 boundary, so the data
    // region is exactly 1 MiB with holes on both sides.
    writeAt(bundle.disk(), 4096 * 122071, 1 << 20, 'b');
    fs::create_directories(bundle.snapshots() / "S");
    // The truncate that follows lengthens this file to 1'000'000 bytes, but only the 8192 written
    // here are data.
    writeAt(bundle.snapshots() / "S" / "Disk.img", 0, 8192, 'c');
    ::truncate((bundle.snapshots() / "S" / "Disk.img").c_str(), 1'000'000);
    // Links count as themselves, not as what they lead to: a file and a folder outside the package.
    writeAt(folder.path() / "Outside.img", 0, 1 << 16, 'd');
    fs::create_directories(folder.path() / "Elsewhere");
    writeAt(folder.path() / "Elsewhere" / "Big.img", 0, 1 << 16, 'e');
    // Following this link or the next would add 65536 bytes to the sums below.
    fs::create_symlink(folder.path() / "Outside.img", bundle.url() / "Link.img");
    fs::create_directory_symlink(folder.path() / "Elsewhere", bundle.snapshots() / "Elsewhere");

    int64_t configBytes = int64_t(fs::file_size(bundle.config()));
    // The data comes to 65536 + 1048576 + 8192 = 1122304 bytes, plus the settings file at its
    // exact length, not rounded up to a block.
    EXPECT_EQ(VMBundle::dataSize(bundle.url()), 65536 + (1 << 20) + 8192 + configBytes);
    if (PeerProgram::exists("qemu-img")) {
        auto map = PeerProgram::run({ "qemu-img", "map", "--output=json", "-f", "raw", bundle.disk().string() });
        ASSERT_TRUE(map && map->status == 0);
        int64_t data = 0;
        for (const auto& extent : Json::parse(map->output))
            if (extent["data"] == true)
                data += extent["length"].get<int64_t>();
        EXPECT_EQ(data, 65536 + (1 << 20));
        EXPECT_EQ(SparseFile::dataSize(bundle.disk()), data);
    }
    if (PeerProgram::exists("du")) {
        // -a lists files as well as folders and -B1 gives sizes in bytes, one "size, tab, path"
        // line each.
        auto du = PeerProgram::run({ "du", "-a", "-B1", bundle.url().string() });
        ASSERT_TRUE(du && du->status == 0);
        int64_t files = 0;
        std::istringstream lines(du->output);
        std::string line;
        while (std::getline(lines, line)) {
            auto tab = line.find('\t');
            // symlink_status looks at the link itself, so links are left out along with folders,
            // whose lines would count their contents twice.
            if (fs::is_regular_file(fs::symlink_status(line.substr(tab + 1))))
                files += std::stoll(line.substr(0, tab));
        }
        EXPECT_EQ(bundle.allocatedSize(), files);
    }
    // A package that is gone has a total of 0, while the size of a single file is none: callers
    // can't tell a missing package from an empty one by the total.
    fs::remove_all(bundle.url());
    EXPECT_EQ(bundle.allocatedSize(), 0);
    EXPECT_EQ(bundle.diskAllocatedSize(), std::nullopt);
    EXPECT_EQ(bundle.diskSize(), std::nullopt);
}

TEST(VMBundle, ReadingAndLoadingConfig)
{
    TemporaryFolder folder;
    VMBundle missing(folder.path() / "Missing.quillmoor");
    try {
        missing.readConfig();
        FAIL();
    } catch (const VMConfigError& error) {
        EXPECT_EQ(error.text(), "Its settings file can't be read (Config.json is missing).");
    }

    // A document without "createdAt" is written back with it when loaded.
    auto config = BundleTestSupport::config("Old");
    auto json = config.toJson();
    json.erase("createdAt");
    auto url = folder.path() / "Old.quillmoor";
    fs::create_directories(url);
    FileIO::writeAtomically(url / "Config.json", JsonCoding::pretty(json));
    VMBundle bundle(url);
    auto loaded = bundle.loadConfig();
    EXPECT_EQ(loaded.id, config.id);
    auto stored = JsonCoding::parse(FileIO::read(bundle.config()));
    EXPECT_TRUE(stored.contains("createdAt"));
    // The date written back must be the one returned. Were it made afresh on each read, the two
    // configurations would differ.
    EXPECT_EQ(bundle.readConfig(), loaded);
}

TEST(VMBundle, LoadConfigKeepsGoingWhenTheWriteBackFails)
{
    TemporaryFolder folder;
    auto config = BundleTestSupport::config("ReadOnly");
    auto json = config.toJson();
    // Leaves loading something to fill in, and so a reason to write the document back.
    json.erase("network");
    auto url = folder.path() / "ReadOnly.quillmoor";
    fs::create_directories(url);
    auto original = JsonCoding::pretty(json);
    FileIO::writeAtomically(url / "Config.json", original);
    // Comes after the write above, because the lock would stop that one too.
    LockedFolder locked(url);
    if (!locked.locked)
        GTEST_SKIP() << "the folder can't be locked here";
    auto loaded = VMBundle(url).loadConfig();
    locked.unlock();
    EXPECT_EQ(loaded.id, config.id);
    EXPECT_EQ(FileIO::read(url / "Config.json"), original);
}

TEST(VMBundle, SavedStateFiles)
{
    TemporaryFolder folder;
    auto bundle = VMBundle::create(BundleTestSupport::config("Saved"), folder.path() / "Saved.quillmoor");
    EXPECT_FALSE(bundle.hasSavedState());
    EXPECT_EQ(bundle.readSavedStateInfo(), std::nullopt);

    SavedStateInfo info { ISO8601::parse("2026-03-01T10:20:30Z").value(), "linux|x", "15.0.0", std::nullopt };
    bundle.writeSavedStateInfo(info);
    EXPECT_EQ(bundle.readSavedStateInfo(), info);
    auto bytes = FileIO::read(bundle.savedStateInfo());
    // Pins the exact bytes: sorted keys, two-space indent, a final newline, and no entry for the
    // member that is nullopt.
    EXPECT_EQ(bytes,
        "{\n  \"hardwareFingerprint\": \"linux|x\",\n  \"hostOSVersion\": \"15.0.0\",\n  \"savedAt\": "
        "\"2026-03-01T10:20:30Z\"\n}\n");

    // Only the record: discarding removes it and succeeds.
    bundle.discardSavedState();
    EXPECT_FALSE(fs::exists(bundle.savedStateInfo()));
    FileIO::writeAtomically(bundle.savedState(), "state");
    bundle.writeSavedStateInfo(info);
    EXPECT_TRUE(bundle.hasSavedState());
    EXPECT_EQ(bundle.savedStateSize(), 5);
    bundle.discardSavedState();
    EXPECT_FALSE(fs::exists(bundle.savedState()));
    EXPECT_FALSE(fs::exists(bundle.savedStateInfo()));
    // With neither file there, discarding still succeeds, so callers needn't check first.
    bundle.discardSavedState();

    // A record that parses as JSON but holds no valid date reads as none instead of throwing.
    FileIO::writeAtomically(bundle.savedStateInfo(), "{\"savedAt\": \"yesterday\"}");
    EXPECT_EQ(bundle.readSavedStateInfo(), std::nullopt);
}

namespace {

// A folder on another volume than the temporary folder, for moves that must copy.
std::optional<fs::path> otherVolumeFolder(const fs::path& near)
{
    struct stat a {
    }, b {};
    // Differing st_dev values mean separate file systems, between which rename fails. On a shared
    // one the move would be a plain rename and the copy would go untested.
    if (::stat("/dev/shm", &b) != 0 || ::stat(near.c_str(), &a) != 0 || a.st_dev == b.st_dev)
        return std::nullopt;
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/dev/shm/quillmoor-move-XXXXXX";
    if (!::mkdtemp(pattern))
        return std::nullopt;
    return fs::path(pattern);
}

// Cleans up the folder outside the TemporaryFolder on every way out of the test, including a
// failed ASSERT.
struct RemovedOnExit {
    fs::path path;
    ~RemovedOnExit()
    {
        // The error_code overload keeps remove_all from reporting failure by an exception, which
        // would end the program if it left a destructor.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

}

TEST(VMBundleMove, WithinOneVolume)
{
    TemporaryFolder folder;
    auto bundle = VMBundle::create(BundleTestSupport::config("Work"), folder.path() / "Work.quillmoor");
    // The destination standardizes to the folder the package is in already, so the same bundle
    // comes back and nothing is renamed to "Work 2".
    EXPECT_EQ(VMBundle::move(bundle, folder.path() / "."), bundle);
    EXPECT_TRUE(fs::exists(bundle.config()));

    for (auto inside : { bundle.url(), bundle.url() / "Snapshots" }) {
        try {
            VMBundle::move(bundle, inside);
            FAIL();
        } catch (const VMMoveError& error) {
            EXPECT_EQ(error.text(), "A VM can't be moved inside itself.");
        }
    }
    // By its text this destination lies outside the package, but it leads to Snapshots within it.
    // The check has to resolve links to notice.
    fs::create_directory_symlink(bundle.snapshots(), folder.path() / "link");
    EXPECT_THROW(VMBundle::move(bundle, folder.path() / "link"), VMMoveError);

    // A name that differs only in case counts as taken even where the file system would allow
    // both, so the package arrives as "Work 2.quillmoor".
    fs::create_directories(folder.path() / "Other" / "work.quillmoor");
    auto moved = VMBundle::move(bundle, folder.path() / "Other");
    EXPECT_EQ(moved.url(), folder.path() / "Other" / "Work 2.quillmoor");
    EXPECT_FALSE(fs::exists(bundle.url()));
    EXPECT_TRUE(fs::is_empty(folder.path() / "Other" / "work.quillmoor"));
}

TEST(VMBundleMove, AcrossVolumes)
{
    TemporaryFolder folder;
    auto other = otherVolumeFolder(folder.path());
    if (!other)
        GTEST_SKIP() << "no second volume (/dev/shm) to move to";
    RemovedOnExit cleanup { *other };
    auto bundle = VMBundle::create(BundleTestSupport::config("Far", 1), folder.path() / "Far.quillmoor");
    FileDescriptor fd(::open(bundle.disk().c_str(), O_WRONLY));
    std::string data(1 << 20, 'z');
    // Offset 299'008'000, in the middle of the 1 GB disk, so a copy that loses holes or shifts
    // data shows up in the size checks below.
    ASSERT_EQ(::pwrite(fd.get(), data.data(), data.size(), 4096 * 73000), ssize_t(data.size()));
    fd.reset();
    auto config = bundle.readConfig();

    int64_t reported = 0;
    auto moved = VMBundle::move(bundle, *other, [&](int64_t count) {
        reported = count;
        return true;
    });
    EXPECT_EQ(moved.url(), *other / "Far.quillmoor");
    EXPECT_FALSE(fs::exists(bundle.url()));
    EXPECT_EQ(moved.readConfig(), config);
    EXPECT_EQ(moved.diskSize(), 1'000'000'000);
    EXPECT_EQ(SparseFile::dataSize(moved.disk()), 1 << 20);
    EXPECT_GT(reported, 0);
    // The source folder must end up empty: neither the original nor an item renamed on the way to
    // its removal may remain.
    for (const auto& item : fs::directory_iterator(folder.path()))
        ADD_FAILURE() << "left behind: " << item.path();
}

TEST(VMBundleMove, OriginalThatCantBeRemovedStays)
{
    TemporaryFolder folder;
    auto other = otherVolumeFolder(folder.path());
    if (!other)
        GTEST_SKIP() << "no second volume (/dev/shm) to move to";
    RemovedOnExit cleanup { *other };
    // The lock goes on the package's parent, since removing or renaming an entry needs write
    // access to the folder holding it. The package stays readable, so the copy succeeds and only
    // the removal of the original fails.
    auto parent = folder.path() / "Locked";
    fs::create_directories(parent);
    auto bundle = VMBundle::create(BundleTestSupport::config("Stuck"), parent / "Stuck.quillmoor");
    LockedFolder locked(parent);
    if (!locked.locked)
        GTEST_SKIP() << "the folder can't be locked here";
    try {
        VMBundle::move(bundle, *other);
        locked.unlock();
        FAIL();
    } catch (const VMMoveError& error) {
        locked.unlock();
        EXPECT_EQ(error.kind(), VMMoveErrorKind::originalNotRemoved);
        EXPECT_TRUE(error.text().starts_with(
            "The original couldn't be removed from its current location, so it wasn't moved. "));
        EXPECT_TRUE(error.text().ends_with("(" + std::string(std::strerror(locked.refusal)) + ").")) << error.text();
    }
    EXPECT_TRUE(fs::exists(bundle.config()));
    // The finished copy is taken back, and its staging folder with it, so the user is left with
    // one package and not two.
    EXPECT_TRUE(fs::is_empty(*other));
}

TEST(VMBundleMove, CopyKeptAfterAFailedMoveHasItsOwnIdentity)
{
    TemporaryFolder folder;
    auto other = otherVolumeFolder(folder.path());
    if (!other)
        GTEST_SKIP() << "no second volume (/dev/shm) to move to";
    RemovedOnExit cleanup { *other };
    // Renames of the original and of the finished copy fail; the commit of the copy works.
    auto refusingAsides = [](const fs::path& source, const fs::path& destination) {
        // Throws what the real operation throws on failure, so the move goes through its ordinary
        // error handling.
        if (destination.filename().string().find(".moving-") != std::string::npos)
            throw FileClonerError::posix("move", source.string(), EPERM);
        BundleStaging::move(source, destination);
    };

    auto config = BundleTestSupport::config("Twin");
    // Set so that the copy can be seen to lose it.
    config.isTemplate = true;
    auto bundle = VMBundle::create(config, folder.path() / "Twin.quillmoor");
    // Contents don't matter here; these are the files the copy must not keep, being tied to the
    // original's identity or its suspended state.
    for (auto file : { VMBundle::File::machineIdentifier, VMBundle::File::savedState, VMBundle::File::savedStateInfo })
        FileIO::writeAtomically(bundle.fileURL(file), "x");
    try {
        VMBundle::move(bundle, *other, {}, refusingAsides);
        FAIL();
    } catch (const VMMoveError& error) {
        // Neither package could be taken away, so both stay and the error carries the path of the
        // copy.
        EXPECT_EQ(error.kind(), VMMoveErrorKind::keptBoth);
        EXPECT_EQ(error.copy(), *other / "Twin.quillmoor");
    }
    VMBundle copy(*other / "Twin.quillmoor");
    auto copied = copy.readConfig();
    // The two packages now exist side by side, so they can't share an id, nor a MAC address, which
    // would clash on one network.
    EXPECT_NE(copied.id, config.id);
    EXPECT_NE(copied.network.macAddress, config.network.macAddress);
    EXPECT_FALSE(copied.isTemplate);
    for (auto file : { VMBundle::File::machineIdentifier, VMBundle::File::savedState, VMBundle::File::savedStateInfo })
        EXPECT_FALSE(fs::exists(copy.fileURL(file)));
    // The new identity goes to the copy only; the original keeps its settings and its saved state.
    EXPECT_EQ(bundle.readConfig(), config);
    EXPECT_TRUE(bundle.hasSavedState());

    // A copy that can't be given an identity of its own would pass for the original: it goes.
    auto unreadable = folder.path() / "Broken.quillmoor";
    fs::create_directories(unreadable);
    // Copying doesn't need readable settings, so the move gets as far as before. Giving the copy a
    // new identity does need them, and that is the step that fails.
    FileIO::writeAtomically(unreadable / "Config.json", "{ not json");
    try {
        VMBundle::move(VMBundle(unreadable), *other, {}, refusingAsides);
        FAIL();
    } catch (const VMMoveError& error) {
        // The kind differs from the case above because no copy is left to point to.
        EXPECT_EQ(error.kind(), VMMoveErrorKind::originalNotRemoved);
    }
    EXPECT_FALSE(fs::exists(*other / "Broken.quillmoor"));
    EXPECT_TRUE(fs::exists(unreadable / "Config.json"));
}
