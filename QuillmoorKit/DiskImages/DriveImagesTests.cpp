/*
 * Checks the drive image rules with GoogleTest, building small files in a temporary folder and
 * comparing results, error texts and files on disk with expected values. The fixture tests write
 * images with `writeSized` or real tools, pass them to `DriveImages` functions, then look at the
 * returned `DriveConfig` and the bundle's Drives folder. Two further tests need no files and run
 * tables of device paths and NBD URLs against exact messages. Within a test the order matters,
 * because later steps reuse drives and files made by earlier ones. Cases that depend on external
 * tools first ask whether the tool is installed.
 */
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/DiskImages/DiskImageTestSupport.h"
#include "QuillmoorKit/DiskImages/DriveImages.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    using testing::run;
    namespace fs = std::filesystem;

    // GoogleTest builds a new fixture object for each test, so files made through one test's
    // `folder` member are not shared with another's. `bundle()` just names a path; a test that
    // needs the folder beforehand creates it.
    class DriveImagesTest : public ::testing::Test {
    protected:
        fs::path at(const std::string& name) const { return folder.path() / name; }
        fs::path bundle() const { return folder.path() / "VM.quillmoor"; }

        // Writes a file of `size` zero bytes with `marker` placed at offset `at`. The caller must
        // keep `at + marker.size()` within `size`, because the copy does no bounds check of its
        // own.
        void writeSized(const fs::path& path, size_t size, size_t at = 0, std::string_view marker = {})
        {
            std::vector<uint8_t> bytes(size, 0);
            std::copy(marker.begin(), marker.end(), bytes.begin() + long(at));
            testing::writeFile(path, bytes);
        }
        TemporaryFolder folder;
    };

    TEST_F(DriveImagesTest, InspectRecognisesFormats)
    {
        // Eight bytes are enough to be recognised as qcow2 despite the .img name, but too few to
        // give a disk size, so the expected logical size is 0 and not the file's length.
        std::vector<uint8_t> qcow2 { 0x51, 0x46, 0x49, 0xFB, 0, 0, 0, 9 };
        testing::writeFile(at("damaged.img"), qcow2);
        // The marker sits at 4096 - 512 = 3584, the start of the file's last 512 bytes.
        writeSized(at("Backup.dmg"), 4096, 4096 - 512, "koly");
        // These two files pin the boundary: 32769 + 4 = 32773 holds four characters of the marker
        // and must stay raw, while 32769 + 5 = 32774 holds the whole marker with no byte to spare
        // and must be an ISO.
        writeSized(at("short.bin"), 32773, 32769, "CD00");
        writeSized(at("cd.bin"), 32774, 32769, "CD001");
        writeSized(at("udf.bin"), 40000, 32769, "BEA01");
        // Both files hold 100 zero bytes, so the extension alone decides. The upper-case name
        // shows that its case must not matter.
        writeSized(at("SETUP.ISO"), 100);
        writeSized(at("setup.img"), 100);
        const std::pair<const char*, DriveImageInfo> cases[] = {
            { "damaged.img", { DriveImageFormat::qcow2, 0 } },
            { "Backup.dmg", { DriveImageFormat::udif, 4096 } },
            { "short.bin", { DriveImageFormat::raw, 32773 } },
            { "cd.bin", { DriveImageFormat::iso, 32774 } },
            { "udf.bin", { DriveImageFormat::iso, 40000 } },
            { "SETUP.ISO", { DriveImageFormat::iso, 100 } },
            { "setup.img", { DriveImageFormat::raw, 100 } },
        };
        for (const auto& [name, expected] : cases)
            EXPECT_EQ(DriveImages::inspect(at(name)), expected) << name;
        // Reaching `ADD_FAILURE` means nothing was thrown. The message must quote the bare file
        // name, not the full path.
        try {
            DriveImages::inspect(at("gone.img"));
            ADD_FAILURE();
        } catch (const DriveImageError& error) {
            EXPECT_EQ(error.text(), "\u201Cgone.img\u201D can't be opened.");
        }

        if (testing::hasTool("qemu-img")) {
            // The name has no known extension, so the content must identify the file. The size
            // must be the guest's 3 << 30 = 3221225472 bytes, not the much smaller length of the
            // new qcow2 file.
            ASSERT_EQ(run({ "qemu-img", "create", "-f", "qcow2", at("any.name").string(), "3G" }), 0);
            EXPECT_EQ(DriveImages::inspect(at("any.name")), (DriveImageInfo { DriveImageFormat::qcow2, 3LL << 30 }));
        }
        if (testing::hasTool("xorriso")) {
            fs::create_directories(at("content"));
            testing::writeText(at("content") / "hello.txt", "hello");
            ASSERT_EQ(
                run({ "xorriso", "-as", "mkisofs", "-quiet", "-o", at("made.raw").string(), at("content").string() }),
                0);
            // The .raw name contradicts the content, and the content must win. Just the format is
            // compared, since the image's length is up to the tool.
            EXPECT_EQ(DriveImages::inspect(at("made.raw")).format, DriveImageFormat::iso);
        } else {
            ADD_FAILURE() << "xorriso is needed to check real ISO 9660 images";
        }
    }

    TEST_F(DriveImagesTest, BlankDrivesGetFreeNames)
    {
        fs::create_directories(bundle() / "Drives");
        // With "Disk 2" as the base name, both the plain name and the first numbered one are
        // taken, so the new file must become "Disk 2 3.img".
        testing::writeText(bundle() / "Drives" / "Disk 2.img", "");
        testing::writeText(bundle() / "Drives" / "Disk 2 2.img", "");
        // A disc drive does not count towards the name; the VM has no extra disk yet, so "Disk 2".
        std::vector<DriveConfig> drives { DriveConfig(
            UUID::random(), DriveKind::cdrom, DriveSource::external, "/y.iso", true, DriveInterface::usb) };
        auto drive = DriveImages::createBlankDrive(bundle(), 1, drives, DriveInterface::nvme);
        EXPECT_EQ(drive.reference, "Disk 2 3.img");
        EXPECT_EQ(drive.kind, DriveKind::disk);
        EXPECT_EQ(drive.source, DriveSource::bundle);
        EXPECT_EQ(drive.interface, DriveInterface::nvme);
        EXPECT_FALSE(drive.readOnly);
        auto file = bundle() / "Drives" / "Disk 2 3.img";
        // A GB here is 10^9 bytes, not 2^30. The next check wants under 1 MiB really allocated, so
        // the file must be sparse instead of written out with zeros.
        EXPECT_EQ(fs::file_size(file), 1'000'000'000u);
        EXPECT_LT(testing::allocatedBytes(file), 1 << 20);

        // The nearest values outside the allowed range of 1 to 4096, one on each side.
        for (int64_t size : { int64_t(0), int64_t(4097) }) {
            try {
                DriveImages::createBlankDrive(bundle(), size, {}, DriveInterface::virtio);
                ADD_FAILURE() << size;
            } catch (const DriveImageError& error) {
                EXPECT_EQ(error, DriveImageError::sizeOutOfRange(1, 4096));
                EXPECT_EQ(error.text(), "Choose a size from 1 to 4096 GB.");
            }
        }
        EXPECT_EQ(DriveImages::suggestedDiskName({}), "Disk 2");
        EXPECT_EQ(DriveImages::suggestedDiskName({ drive }), "Disk 3");
        // Path separators and colons in a base name become dashes, so the name cannot point into
        // another folder. A base of nothing but white space falls back to "Disk".
        EXPECT_EQ(DriveImages::freeFileName("a/b:c", "img", at("nowhere")), "a-b-c.img");
        EXPECT_EQ(DriveImages::freeFileName(" \n ", "img", at("nowhere")), "Disk.img");
        EXPECT_EQ(
            DriveImages::freeFileName("Data", "raw", std::set<std::string> { "Data.raw", "Data 2.raw" }), "Data 3.raw");
        // The callback stands in for the disk and claims just "Data.raw", so the first numbered
        // name is free.
        EXPECT_EQ(DriveImages::freeFileName(
                      "Data", "raw", at("f"), [](const fs::path& p) { return p.filename() == "Data.raw"; }),
            "Data 2.raw");
    }

    TEST_F(DriveImagesTest, AddingImageFiles)
    {
        FileCloner cloner;
        writeSized(at("cd.iso"), 100);
        // A copy is asked for, yet an ISO stays where it is: the drive is external, read-only and
        // refers to the original path.
        auto cd = DriveImages::addImageFile(at("cd.iso"), bundle(), {}, true, cloner);
        EXPECT_EQ(cd.kind, DriveKind::cdrom);
        EXPECT_EQ(cd.source, DriveSource::external);
        EXPECT_EQ(cd.reference, at("cd.iso").string());
        EXPECT_TRUE(cd.readOnly);
        EXPECT_EQ(cd.interface, DriveInterface::usb);

        writeSized(at("Backup.dmg"), 4096, 4096 - 512, "koly");
        try {
            DriveImages::addImageFile(at("Backup.dmg"), bundle(), {}, true, cloner);
            ADD_FAILURE();
        } catch (const DriveImageError& error) {
            EXPECT_EQ(error.text(),
                "\u201C"
                "Backup.dmg\u201D is a compressed disk image, which VMs can't read. Make a raw "
                "copy in a terminal: qemu-img convert -O raw \"Backup.dmg\" \"Backup.img\"");
        }

        // A raw image copied in keeps its data and gets a lower-case extension.
        std::vector<uint8_t> data(3 << 20, 0);
        // Bytes 100 to 199 are non-zero in 3 MiB of zeros, so the comparison after the copy would
        // notice data lost or moved.
        std::fill(data.begin() + 100, data.begin() + 200, 7);
        testing::writeFile(at("Data.IMG"), data);
        std::vector<double> reports;
        auto copied = DriveImages::addImageFile(at("Data.IMG"), bundle(), {}, true, cloner, [&](double f) {
            reports.push_back(f);
            return true;
        });
        // A bundle drive's reference is the bare name inside Drives, while an external drive's is
        // the full path. Nothing in this test creates that folder, so adding the image has to.
        EXPECT_EQ(copied.reference, "Data.img");
        EXPECT_EQ(copied.source, DriveSource::bundle);
        EXPECT_TRUE(testing::readFile(bundle() / "Drives" / "Data.img") == data);
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back(), 1.0);
        writeSized(at("plain"), 10);
        EXPECT_EQ(DriveImages::addImageFile(at("plain"), bundle(), {}, true, cloner).reference, "plain.img");

        // In place: external, and refused a second time; the bundle copy does not count.
        auto external = DriveImages::addImageFile(at("Data.IMG"), bundle(), { copied }, false, cloner);
        EXPECT_EQ(external.source, DriveSource::external);
        EXPECT_EQ(external.reference, at("Data.IMG").string());
        try {
            // The extra "." spells the same file differently, so a plain comparison of path
            // strings would miss the duplicate.
            DriveImages::addImageFile(folder.path() / "." / "Data.IMG", bundle(), { copied, external }, false, cloner);
            ADD_FAILURE();
        } catch (const DriveImageError& error) {
            EXPECT_EQ(error, DriveImageError::alreadyInUse("Data.IMG"));
            EXPECT_EQ(error.text(),
                "\u201C"
                "Data.IMG\u201D is already attached to this VM.");
        }

        // Skipping returns from the test at once, so the qcow2 case has to stay last, after the
        // checks that need no tools.
        if (!testing::hasTool("qemu-img") || !testing::hasTool("qemu-io"))
            GTEST_SKIP() << "qemu-img and qemu-io (Debian qemu-utils) are needed for the qcow2 case";
        ASSERT_EQ(run({ "qemu-img", "create", "-f", "qcow2", at("cloud.qcow2").string(), "8M" }), 0);
        ASSERT_EQ(run({ "qemu-io", "-f", "qcow2", "-c", "write -P 0x61 1M 64k", at("cloud.qcow2").string() }), 0);
        // No copy is asked for, but a qcow2 image is still converted to a raw file in the bundle.
        // The result must match qemu-img's own conversion byte for byte, including the 64 KiB
        // written at 1 MiB.
        auto converted = DriveImages::addImageFile(at("cloud.qcow2"), bundle(), {}, false, cloner);
        EXPECT_EQ(converted.reference, "cloud.img");
        EXPECT_EQ(converted.source, DriveSource::bundle);
        EXPECT_EQ(converted.interface, DriveInterface::virtio);
        ASSERT_EQ(run({ "qemu-img", "convert", "-O", "raw", at("cloud.qcow2").string(), at("cloud.raw").string() }), 0);
        EXPECT_TRUE(testing::readFile(bundle() / "Drives" / "cloud.img") == testing::readFile(at("cloud.raw")));
    }

    TEST_F(DriveImagesTest, RemovingAndFindingMissingDrives)
    {
        auto drives = bundle() / "Drives";
        fs::create_directories(drives);
        testing::writeText(drives / "kept.img", "x");
        testing::writeText(at("outside.img"), "x");
        // The link lies inside Drives but leads out of the bundle to a file that exists.
        fs::create_symlink(at("outside.img"), drives / "escape.img");
        auto make = [](DriveSource source, const std::string& reference) {
            return DriveConfig(UUID::random(), DriveKind::disk, source, reference, false, DriveInterface::virtio);
        };
        auto kept = make(DriveSource::bundle, "kept.img");
        auto external = make(DriveSource::external, at("outside.img").string());
        // Neither call may delete anything: the first doesn't ask for deletion, and the second
        // asks for it on an external drive.
        DriveImages::removeDriveFile(kept, bundle(), false);
        DriveImages::removeDriveFile(external, bundle(), true);
        EXPECT_TRUE(fs::exists(drives / "kept.img"));
        EXPECT_TRUE(fs::exists(at("outside.img")));

        std::vector<DriveConfig> all { kept, external, make(DriveSource::bundle, "../Config.json"),
            make(DriveSource::bundle, "escape.img"), make(DriveSource::bundle, "gone.img"),
            make(DriveSource::external, "/nowhere/disk.img"), make(DriveSource::blockDevice, "/dev/sdz"),
            make(DriveSource::network, "nbd://h/e") };
        // `fs::exists` is overloaded, so a lambda is needed to pick the path version for the
        // `std::function` parameter.
        auto exists = [](const fs::path& path) { return fs::exists(path); };
        auto missing = DriveImages::missingDrives(all, bundle(), exists);
        // Elements 2 to 5 are expected, in input order. "escape.img" counts as missing although
        // its target exists, because it leaves the bundle. The block device and the network drive
        // are not looked up as files.
        EXPECT_EQ(missing, (std::vector<DriveConfig> { all[2], all[3], all[4], all[5] }));

        // Deletion comes after the search, which needs kept.img to be present.
        DriveImages::removeDriveFile(kept, bundle(), true);
        EXPECT_FALSE(fs::exists(drives / "kept.img"));
        DriveImages::removeDriveFile(kept, bundle(), true); // already gone: nothing to do
    }

    TEST(DriveImages, NetworkBlockDeviceURLs)
    {
        const std::string format = "Enter a URL like nbd://server:10809/export.";
        const std::string scheme = "Use an nbd:// or nbds:// URL.";
        const std::string host = "Add the server\u2019s name or address.";
        const std::string port = "Use a port from 1 to 65535.";
        const std::string socket = "Add the socket path, like ?socket=/tmp/nbd.sock.";
        // Surrounding white space and the scheme's case are ignored. "server:10809" reads as a
        // scheme named "server", hence the scheme message. A port that isn't a number is a format
        // problem, while 0 and 65536 are numbers just out of range. Unix URLs need no host but an
        // absolute socket path, checked after percent-decoding: "%2Ftmp%2Fs.sock" becomes
        // "/tmp/s.sock".
        const std::pair<const char*, std::optional<std::string>> cases[] = {
            { "nbd://server/export", std::nullopt },
            { " \tNBD://server:10809/export\t ", std::nullopt },
            { "nbds+tcp://[::1]:10809", std::nullopt },
            { "nbd://:10809/export", host },
            { "nbd:///export", host },
            { "nbd://server:0/export", port },
            { "nbd://server:65536", port },
            { "https://server/export", scheme },
            { "server:10809", scheme },
            { "no scheme here", format },
            { "", format },
            { "nbd://server:port/x", format },
            { "nbd+unix:///export?socket=/tmp/nbd.sock", std::nullopt },
            { "nbds+unix:///e?x=1&socket=%2Ftmp%2Fs.sock", std::nullopt },
            { "nbd+unix:///export?socket=tmp/nbd.sock", socket },
            { "nbd+unix:///export?socket", socket },
            { "nbd+unix:///export", socket },
            { "nbd+unix:///export?other=/tmp/s", socket },
        };
        for (const auto& [text, expected] : cases)
            EXPECT_EQ(DriveImages::nbdURLProblem(text), expected) << text;
    }

    TEST(DriveImages, PhysicalDisks)
    {
        const std::string format = "Enter a disk like /dev/sdb. See its name with lsblk.";
        const std::string partition = "Use the whole disk (like /dev/sdb), not a partition.";
        const std::string own = "That's one of this computer's own disks. Choose an external disk.";
        // The host runs from sda (its partitions mounted) and nvme0n1 (held by LVM).
        const std::set<std::string> inUse { "sda1", "sda2", "nvme0n1", "dm-0" };
        // "/dev/sda" is refused though the set lists just its partitions "sda1" and "sda2", so a
        // disk counts as in use when one of its partitions is. Names ending in a digit, like
        // "nvme1n1", mark partitions with "p" and a number. Unlike the URLs, paths with
        // surrounding spaces are refused.
        const std::pair<const char*, std::optional<std::string>> cases[] = {
            { "/dev/sdb", std::nullopt },
            { "/dev/vdc", std::nullopt },
            { "/dev/xvdf", std::nullopt },
            { "/dev/nvme1n1", std::nullopt },
            { "/dev/mmcblk0", std::nullopt },
            { "/dev/sdb1", partition },
            { "/dev/nvme1n1p2", partition },
            { "/dev/mmcblk0p1", partition },
            { "/dev/sda", own },
            { "/dev/nvme0n1", own },
            { "sdb", format },
            { "/dev/disk4", format },
            { "/dev/sd", format },
            { "/dev/loop0", format },
            { " /dev/sdb", format },
            { "/dev/sdb ", format },
        };
        // Passing the set in keeps these results independent of the machine running the test.
        for (const auto& [text, expected] : cases)
            EXPECT_EQ(DriveImages::physicalDiskProblem(text, inUse), expected) << text;
        // This machine's root file system lives on a disk that is in use.
        EXPECT_FALSE(DriveImages::hostDisksInUse().empty());
    }

}
}
