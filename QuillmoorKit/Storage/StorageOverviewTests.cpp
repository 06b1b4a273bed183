#include "Platform/Testing/PeerProgram.h"
#include "Platform/Testing/PlantedFIFO.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Rules/VMFormat.h"
#include "QuillmoorKit/Storage/StorageMeasure.h"
#include "QuillmoorKit/Storage/StorageTestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace qm {
namespace {

    namespace fs = std::filesystem;
    using SegmentKind = StorageOverview::Segment::Kind;

    StorageOverview::Entry entry(std::string name, int64_t disk, bool shares = false)
    {
        BundleUsage usage;
        usage.diskAllocated = disk;
        usage.mayShareBlocks = shares;
        return { UUID::random(), std::move(name), usage };
    }

    StorageOverview overview(std::optional<int64_t> available, std::optional<int64_t> total,
        std::vector<StorageOverview::Entry> entries = {}, int64_t cache = 0)
    {
        return { std::move(entries), cache, { available, total } };
    }

    TEST(StorageOverview, Warnings)
    {
        struct Case {
            std::optional<int64_t> available, total;
            std::optional<StorageOverview::Warning> warning;
        } cases[] = {
            { 15'000'000'000, 100'000'000'000, std::nullopt },
            { 14'999'999'999, 100'000'000'000,
                StorageOverview::Warning { StorageOverview::Warning::Kind::lowFreeSpace, 14'999'999'999, 0 } },
            { 29'000'000'000, 200'000'000'000,
                StorageOverview::Warning { StorageOverview::Warning::Kind::nearlyFull, 0, 0.855 } },
            { 10'000'000'000, 20'000'000'000,
                StorageOverview::Warning { StorageOverview::Warning::Kind::lowFreeSpace, 10'000'000'000, 0 } },
            { 100'000'000'000, 0, std::nullopt },
            { 100'000'000'000, std::nullopt, std::nullopt },
            { std::nullopt, std::nullopt, std::nullopt },
        };
        for (auto& c : cases) {
            auto warning = overview(c.available, c.total).warning();
            ASSERT_EQ(warning.has_value(), c.warning.has_value()) << c.available.value_or(-1);
            if (!warning)
                continue;
            EXPECT_EQ(warning->kind, c.warning->kind);
            EXPECT_EQ(warning->freeBytes, c.warning->freeBytes);
            EXPECT_NEAR(warning->fraction, c.warning->fraction, 1e-9);
        }
        EXPECT_EQ((StorageOverview::Warning { StorageOverview::Warning::Kind::nearlyFull, 0, 0.875 }.message()),
            "This disk is 88% full.");
        EXPECT_EQ(
            (StorageOverview::Warning { StorageOverview::Warning::Kind::lowFreeSpace, 14'999'999'999, 0 }.message()),
            "Only " + VMFormat::bytes(14'999'999'999) + " free. VMs may stop when the disk fills up.");
    }

    TEST(StorageOverview, SegmentsNeverOverflow)
    {
        EXPECT_TRUE(overview(10, 0).segments().empty());
        EXPECT_TRUE(overview(10, std::nullopt).segments().empty());

        // 100 total, 40 free, 60 used: VMs 30, cache 10, other 20.
        auto plain = overview(40, 100, { entry("a", 20), entry("b", 10) }, 10).segments();
        ASSERT_EQ(plain.size(), 4u);
        std::vector<std::pair<SegmentKind, int64_t>> expected { { SegmentKind::vms, 30 }, { SegmentKind::cache, 10 },
            { SegmentKind::other, 20 }, { SegmentKind::free, 40 } };
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(plain[i].kind, expected[i].first);
            EXPECT_EQ(plain[i].bytes, expected[i].second);
            EXPECT_DOUBLE_EQ(plain[i].fraction, expected[i].second / 100.0);
        }
        EXPECT_EQ(overview(40, 100, { entry("a", 20), entry("b", 10) }, 10).otherBytes(), 20);

        // Clones counted in full exceed what the volume says is used: other is 0, the bar stays whole.
        auto over = overview(40, 100, { entry("a", 80) }, 10).segments();
        EXPECT_EQ(over[2].bytes, 0);
        double sum = 0;
        for (auto& segment : over)
            sum += segment.fraction;
        EXPECT_NEAR(sum, 1.0, 1e-12);
        EXPECT_DOUBLE_EQ(over[0].fraction, 80.0 / 130.0);

        // Without free space known, other and free are 0 but all four segments stay.
        auto unknown = overview(std::nullopt, 100, { entry("a", 5) }).segments();
        ASSERT_EQ(unknown.size(), 4u);
        EXPECT_EQ(unknown[3].bytes, 0);
        EXPECT_EQ(overview(std::nullopt, 100).usedFraction(), std::nullopt);
        EXPECT_EQ(StorageOverview::Segment::title(SegmentKind::cache), "Downloads");
        EXPECT_EQ(toString(SegmentKind::free), "free");
    }

    TEST(StorageOverview, SortsBySizeThenNameByNumber)
    {
        auto sorted = overview(1, 1, { entry("VM 10", 5), entry("Big", 9, true), entry("VM 2", 5), entry("vm 1", 5) })
                          .sortedEntries();
        std::vector<std::string> names;
        for (auto& e : sorted)
            names.push_back(e.name);
        EXPECT_EQ(names, (std::vector<std::string> { "Big", "vm 1", "VM 2", "VM 10" }));
        auto all = overview(1, 1, { entry("a", 3), entry("b", 9, true) });
        EXPECT_EQ(all.vmBytes(), 12);
        EXPECT_EQ(all.largestVMBytes(), 9);
        EXPECT_TRUE(all.mayShareBlocks());
        EXPECT_EQ(overview(1, 1).largestVMBytes(), 0);
        EXPECT_EQ(overview(1, 1).vmBytes(), 0);
    }

    TEST(StorageMeasure, SparseDiskShowsAllocatedOfConfigured)
    {
        TemporaryFolder folder;
        auto package = folder.path() / "Sparse.quillmoor";
        fs::create_directories(package / "Snapshots/one");
        StorageTestSupport::writeFile(package / "Config.json", "{}");
        StorageTestSupport::writeFile(package / "Snapshots/one/Disk.img", std::string(8192, 'x'));
        {
            // 1 GB logical, one 64 KiB run written.
            int fd = ::open((package / "Disk.img").c_str(), O_CREAT | O_WRONLY, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::ftruncate(fd, 1'000'000'000), 0);
            std::string block(65536, 'q');
            ASSERT_EQ(::pwrite(fd, block.data(), block.size(), 4096 * 100), ssize_t(block.size()));
            ::close(fd);
        }
        auto usage = StorageMeasure::bundleUsage(VMBundle(package));
        EXPECT_EQ(usage.diskConfigured, 1'000'000'000);
        EXPECT_GE(usage.diskAllocated, 65536);
        EXPECT_LT(usage.diskAllocated, 1'000'000);
        EXPECT_GE(usage.snapshots, 8192);
        EXPECT_EQ(usage.diskText(), VMFormat::bytes(usage.diskAllocated) + " of " + VMFormat::bytes(1'000'000'000));
        BundleUsage none;
        none.diskAllocated = 4096;
        EXPECT_EQ(none.diskText(), VMFormat::bytes(4096));
    }

    // An engine VM keeps its disk in Disk.qcow2: that is its disk, sized as the guest sees it, not
    // "other" beside a disk of nothing.
    TEST(StorageMeasure, AnEngineDiskIsTheVMsDisk)
    {
        if (!PeerProgram::exists("qemu-img") || !PeerProgram::exists("qemu-io"))
            GTEST_SKIP() << "qemu-img and qemu-io (Debian qemu-utils) are needed";
        TemporaryFolder folder;
        auto package = folder.path() / "Engine.quillmoor";
        StorageTestSupport::writeFile(package / "Config.json", "{}");
        auto disk = (package / "Disk.qcow2").string();
        ASSERT_EQ(PeerProgram::status({ "qemu-img", "create", "-q", "-f", "qcow2", disk, "32000000000" }), 0);
        ASSERT_EQ(PeerProgram::status({ "qemu-io", "-f", "qcow2", "-c", "write -P 0x42 0 512k", disk }), 0);
        auto usage = StorageMeasure::bundleUsage(VMBundle(package));
        EXPECT_EQ(usage.diskConfigured, 32'000'000'000);
        {
            // A FIFO in the disk's place is measured as nothing, at once.
            TemporaryFolder other;
            StorageTestSupport::writeFile(other.path() / "Planted.quillmoor" / "Config.json", "{}");
            PlantedFIFO fifo(other.path() / "Planted.quillmoor" / "Disk.qcow2");
            ASSERT_TRUE(fifo.made());
            BundleUsage planted;
            EXPECT_TRUE(fifo.letsFinish(
                [&] { planted = StorageMeasure::bundleUsage(VMBundle(other.path() / "Planted.quillmoor")); }));
            EXPECT_EQ(planted.diskConfigured, 0);
        }
        EXPECT_GE(usage.diskAllocated, 512 * 1024);
        EXPECT_LT(usage.other, usage.diskAllocated);
        EXPECT_EQ(
            usage.diskText(), VMFormat::bytes(usage.diskAllocated) + " of " + VMFormat::bytes(usage.diskConfigured));

        struct Case {
            const char* path;
            BundleUsage::Part part;
        } cases[] = {
            { "Disk.qcow2", BundleUsage::Part::disk },
            { "Disk.img", BundleUsage::Part::disk },
            { "Drives/extra.img", BundleUsage::Part::disk },
            { "Drives", BundleUsage::Part::other },
            { "Snapshots", BundleUsage::Part::snapshots },
            { "Snapshots/a/Disk.qcow2", BundleUsage::Part::snapshots },
            { "SavedState.vzvmsave", BundleUsage::Part::savedState },
            { "NVRAM.fd", BundleUsage::Part::other },
            { "Other/Disk.qcow2", BundleUsage::Part::other },
            { "disk.qcow2", BundleUsage::Part::other },
        };
        for (auto& c : cases)
            EXPECT_EQ(BundleUsage::classify(c.path), c.part) << c.path;

        // A damaged engine disk still measures; only its guest size is unknown.
        StorageTestSupport::writeFile(package / "Disk.qcow2", "QFI\xfbnot a header");
        EXPECT_EQ(StorageMeasure::bundleUsage(VMBundle(package)).diskConfigured, 0);
    }

    // A link is never measured as what it points at, at the top of an item or anywhere inside.
    TEST(StorageMeasure, LinksAreNotFollowed)
    {
        TemporaryFolder folder;
        auto big = folder.path() / "Big";
        StorageTestSupport::writeFile(big / "Disk.img", std::string(1 << 20, 'b'));
        auto bigBytes = StorageMeasure::directoryBytes(big);
        ASSERT_GE(bigBytes, 1 << 20);

        auto trash = folder.path() / "Trash/files";
        fs::create_directories(trash);
        fs::create_directory_symlink(big, trash / "Linked.quillmoor");
        fs::create_directory_symlink("/", trash / "Root.quillmoor");
        auto inside = trash / "Inside.quillmoor";
        StorageTestSupport::writeFile(inside / "Config.json", "{}");
        auto ownBytes = StorageMeasure::directoryBytes(inside);
        fs::create_directory_symlink(big, inside / "Drives");
        fs::create_directory_symlink(big, inside / "Snapshots");
        fs::create_symlink(big / "Disk.img", inside / "Disk.img");

        EXPECT_EQ(StorageMeasure::directoryBytes(trash / "Linked.quillmoor"), 0);
        EXPECT_EQ(StorageMeasure::directoryBytes(trash / "Root.quillmoor"), 0);
        EXPECT_EQ(StorageMeasure::directoryBytes(inside), ownBytes);
        auto linkedPackage = StorageMeasure::bundleUsage(VMBundle(trash / "Linked.quillmoor"));
        EXPECT_EQ(linkedPackage.total(), 0);
        auto usage = StorageMeasure::bundleUsage(VMBundle(inside));
        EXPECT_EQ(usage.total(), ownBytes);
        EXPECT_EQ(usage.diskAllocated + usage.snapshots, 0);
    }

    TEST(VolumeCapacity, MeasuresTheNearestExistingFolder)
    {
        TemporaryFolder folder;
        struct statvfs info { };
        ASSERT_EQ(::statvfs(folder.path().c_str(), &info), 0);
        auto capacity = VolumeCapacity::measure(folder.path() / "not yet/made/Library");
        ASSERT_TRUE(capacity.totalBytes && capacity.availableBytes);
        EXPECT_EQ(*capacity.totalBytes, int64_t(info.f_blocks) * int64_t(info.f_frsize));
        EXPECT_GT(*capacity.availableBytes, 0);
        EXPECT_LE(*capacity.availableBytes, *capacity.totalBytes);
    }

}
}
