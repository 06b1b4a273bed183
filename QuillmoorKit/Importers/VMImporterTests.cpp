/*
 * Exercises the import helpers on their own first, then runs perform on a plan built by hand
 * against real files in a temporary folder. Most refusals are checked by comparing the exact text
 * shown to the user, so a changed message needs a changed test. PerformFixture supplies the
 * foreign bundle and a plan with no disk conversion; a test adds the conversions or bad entries it
 * needs before it calls perform. The outcome is then read from the disk: what the new bundle
 * holds, or that the library is empty or was never created.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Bundles/BundleStaging.h"
#include "QuillmoorKit/DiskImages/ASIFSupport.h"
#include "QuillmoorKit/Importers/ImportTestSupport.h"
#include "QuillmoorKit/Importers/VMImporter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace qm;
using namespace qm::importtest;
namespace fs = std::filesystem;

namespace {

// Wraps one XML element in a plist root, so that a case needs to spell out only the value itself.
PropertyList value(const std::string& xml)
{
    return PropertyList::parse("<plist version=\"1.0\">" + xml + "</plist>");
}

}

// "Capital.UTM" passes the extension check despite its case and fails only later, when the planner
// looks for config.plist. "Other.txt" is a real folder, so its refusal rests on the extension
// alone, while a plain file and a missing path share one message.
TEST(VMImporter, PicksThePlannerByExtensionAndRefusesWhatIsNoBundle)
{
    TemporaryFolder folder;
    fs::create_directories(folder.path() / "Capital.UTM");
    fs::create_directories(folder.path() / "Other.txt");
    fs::create_directories(folder.path() / "Mac.macvm");
    writeText(folder.path() / "plain.utm", "not a folder");
    struct Case {
        std::string name;
        std::string text;
    } cases[] = {
        { "Capital.UTM", "Its settings file (config.plist) is missing." },
        { "Other.txt",
            "Quillmoor can import VMs from UTM (.utm), VirtualBuddy (.vbvm), VMware Fusion (.vmwarevm) and "
            "Parallels Desktop (.pvm)." },
        { "plain.utm", "\u201Cplain.utm\u201D isn't a VM bundle." },
        { "missing.vbvm", "\u201Cmissing.vbvm\u201D isn't a VM bundle." },
        { "Mac.macvm",
            "\u201CMac\u201D is a Parallels macOS VM, which can't be imported, so create a new macOS VM in "
            "Quillmoor and move your files with Migration Assistant." },
    };
    for (auto& c : cases)
        EXPECT_EQ(refusal([&] { VMImporter::makePlan(folder.path() / c.name, CPUArch::arm64, created); }), c.text)
            << c.name;
    // No bundle is created for these names, as format judges by the path text. The second has a
    // trailing slash, which leaves std::filesystem::path with an empty file name, so the extension
    // must still be found in the component before it.
    EXPECT_EQ(VMImporter::format("a.VmWareVM"), VMImportFormat::vmware);
    EXPECT_EQ(VMImporter::format("a.pvm/"), VMImportFormat::parallels);
    EXPECT_EQ(VMImporter::format("a"), std::nullopt);
}

// An integer and a truth value can disagree on whether there is a result. 1e30 doesn't fit in 64
// bits and NaN has no integer, so plistInt gives none, yet both are "not zero" and plistBool gives
// true. Text is not converted, even when it reads "4".
TEST(VMImporter, ReadsNumbersAndTruthValuesLikeFoundation)
{
    struct Case {
        std::string xml;
        std::optional<int64_t> integer;
        std::optional<bool> truth;
    } cases[] = {
        { "<integer>42</integer>", 42, true },
        { "<integer>0</integer>", 0, false },
        { "<integer>-7</integer>", -7, true },
        { "<true/>", 1, true },
        { "<false/>", 0, false },
        { "<real>4.9</real>", 4, true },
        { "<real>-4.9</real>", -4, true },
        { "<real>1e30</real>", std::nullopt, true },
        { "<real>nan</real>", std::nullopt, true },
        { "<string>4</string>", std::nullopt, std::nullopt },
        { "<dict/>", std::nullopt, std::nullopt },
    };
    for (auto& c : cases) {
        auto parsed = value(c.xml);
        EXPECT_EQ(VMImporter::plistInt(&parsed), c.integer) << c.xml;
        EXPECT_EQ(VMImporter::plistBool(&parsed), c.truth) << c.xml;
    }
    // A null pointer stands for an absent setting and gives none, so callers can pass on a failed
    // lookup unchecked.
    EXPECT_EQ(VMImporter::plistInt(nullptr), std::nullopt);
}

TEST(VMImporter, KeepsAValidMACAddressAndWarnsOncePerNewOne)
{
    std::vector<std::string> warnings;
    // Dashes and capitals are accepted and rewritten with colons in lower case. The address itself
    // is kept, so no warning is added.
    EXPECT_EQ(VMImporter::macAddress("AA-BB-CC-0D-EE-FF", warnings), "aa:bb:cc:0d:ee:ff");
    EXPECT_TRUE(warnings.empty());
    auto fresh = VMImporter::macAddress(std::string(), warnings);
    auto other = VMImporter::macAddress("not a mac", warnings);
    ASSERT_TRUE(MACAddress::parse(fresh));
    // A random address has to carry the locally administered bit, which keeps it out of the ranges
    // assigned to hardware makers.
    EXPECT_TRUE(MACAddress::parse(fresh)->isLocallyAdministered());
    EXPECT_NE(fresh, other);
    // Warnings are appended without looking for duplicates: two replaced addresses leave the same
    // sentence in the list twice.
    EXPECT_EQ(warnings, std::vector<std::string>(2, VMImporter::newMACWarning));
}

TEST(VMImporter, CheckRawDiskRefusesContainerFormats)
{
    TemporaryFolder folder;
    // Makes a file of exactly `size` bytes, zero except for `head` at the start and, when asked,
    // "koly" at `kolyAt`. Both replacements swap equal lengths, so the size holds as long as the
    // marks fit.
    auto make = [&](const std::string& name, std::string head, size_t size, size_t kolyAt = std::string::npos) {
        std::string bytes(size, '\0');
        bytes.replace(0, head.size(), head);
        if (kolyAt != std::string::npos)
            bytes.replace(kolyAt, 4, "koly");
        writeText(folder.path() / name, bytes);
        return folder.path() / name;
    };
    ::mkfifo((folder.path() / "pipe.img").c_str(), 0600);
    // ASIF is recognised in two ways: "raw.ASIF" by its extension with ordinary content,
    // "shadow.img" by its first bytes. A DMG is recognised by "koly" at the start of the last 512
    // bytes, here offset 4096 - 512 = 3584. The 100-byte file is too short for such a trailer and
    // passes. Opening a FIFO normally waits for a writer, so the pipe case would hang instead of
    // failing if the check opened it like a plain file.
    struct Case {
        fs::path disk;
        std::string text;
    } cases[] = {
        { make("plain.img", "data", 4096), "" },
        { make("qcow.img", "QFI\xFB", 4096), "Its disk is in QEMU's qcow2 format, which Quillmoor can't import yet." },
        { make("raw.ASIF", "data", 4096), "Its disk is an ASIF image, which only macOS 26 or later can read." },
        { make("shadow.img", "shdw", 4096), "Its disk is an ASIF image, which only macOS 26 or later can read." },
        { make("image.dmg", "data", 4096, 4096 - 512),
            "Its disk is a compressed or sparse disk image (DMG), which Quillmoor can't use yet." },
        { make("small.img", "koly", 100), "" },
        { folder.path() / "missing.img", "Its disk (missing.img) can't be opened." },
        { folder.path() / "pipe.img", "Its disk (pipe.img) can't be opened." },
    };
    for (auto& c : cases) {
        // Stays empty when checkRawDisk returns normally, so an empty expected text means the disk
        // is accepted. Another kind of exception is not caught and fails the test.
        std::string text;
        try {
            VMImporter::checkRawDisk(c.disk);
        } catch (const VMImportError& error) {
            text = error.text();
        }
        EXPECT_EQ(text, c.text) << c.disk;
    }
}

TEST(VMImporter, ExtraDrivesGetFreeNamesAndInterfacesTheGuestAllows)
{
    TemporaryFolder folder;
    auto root = folder.path() / "VM.utm" / "Data";
    writeText(root / "disk.img", std::string(4096, 'x'));
    writeText(root / "sub" / "disk.img", std::string(4096, 'y'));
    writeText(root / "noext", std::string(4096, 'z'));
    writeText(root / " a:b .iso", std::string(4096, 'i'));
    writeText(root / "cloud.img", std::string("QFI\xFB") + std::string(4092, '\0'));
    writeText(folder.path() / "outside.img", std::string(4096, 'o'));
    // Seven drives go in and four come out. The last one exists on disk, since the two ".." steps
    // lead from Data to the temporary folder, so only the confinement to `root` can make it count
    // as missing.
    std::vector<VMImporter::ExtraDrive> drives {
        { root / "disk.img", false, DriveInterface::nvme },
        { root / "sub" / "disk.img", true, DriveInterface::usb },
        { root / "noext", false, DriveInterface::virtio },
        { root / " a:b .iso", false, DriveInterface::virtio },
        { root / "gone.img", false, DriveInterface::virtio },
        { root / "cloud.img", false, DriveInterface::virtio },
        { root / ".." / ".." / "outside.img", false, DriveInterface::virtio },
    };
    std::vector<std::string> warnings;
    auto linux = VMImporter::extraDrives(drives, GuestOS::linux, warnings, root);
    std::vector<std::string> names;
    for (auto& copy : linux.copies)
        names.push_back(copy.fileName);
    // The second "disk.img" gets a number because its name is taken, a name without an extension
    // gets ".img", and in " a:b .iso" the colon becomes a dash and the spaces around the stem go.
    // Skipped drives use up no name.
    EXPECT_EQ(names, (std::vector<std::string> { "disk.img", "disk 2.img", "noext.img", "a-b.iso" }));
    ASSERT_EQ(linux.drives.size(), 4u);
    EXPECT_EQ(linux.drives[0].interface, DriveInterface::nvme);
    EXPECT_EQ(linux.drives[1].interface, DriveInterface::usb);
    EXPECT_TRUE(linux.drives[1].readOnly);
    // The .iso was passed in as writable virtio; its extension alone turns it into a read-only CD
    // drive.
    EXPECT_EQ(linux.drives[3].kind, DriveKind::cdrom);
    EXPECT_TRUE(linux.drives[3].readOnly);
    EXPECT_EQ(linux.drives[0].reference, "disk.img");
    EXPECT_EQ(linux.drives[0].source, DriveSource::bundle);
    // One warning per skipped drive, in the order of the input. The drive outside the bundle is
    // reported as missing, without revealing that the file exists.
    EXPECT_EQ(warnings,
        (std::vector<std::string> { "Its disk \u201Cgone.img\u201D is missing, so it wasn't imported.",
            "Its disk \u201Ccloud.img\u201D is in a format VMs can't read, so it wasn't imported.",
            "Its disk \u201Coutside.img\u201D is missing, so it wasn't imported." }));

    warnings.clear();
    // The overload without a confining folder takes the same sources as they are. For macOS an
    // NVMe drive falls back to virtio while USB stays; for Windows the read-only USB drive becomes
    // virtio too.
    auto mac = VMImporter::extraDrives({ drives[0], drives[1] }, GuestOS::macOS, warnings);
    EXPECT_EQ(mac.drives[0].interface, DriveInterface::virtio);
    EXPECT_EQ(mac.drives[1].interface, DriveInterface::usb);
    auto windows = VMImporter::extraDrives({ drives[1] }, GuestOS::windows, warnings);
    EXPECT_EQ(windows.drives[0].interface, DriveInterface::virtio);
}

namespace {

// A foreign bundle with a qcow2 main disk, a raw second disk, kernel files and an extra drive.
struct PerformFixture {
    // Must stay the first member: `source` and `library` are initialised from its path, and
    // members are initialised in the order of their declaration.
    TemporaryFolder folder;
    fs::path source = folder.path() / "Ubuntu.utm";
    // Only a path at this point; the folder isn't created. A test can therefore tell whether
    // perform got as far as creating it.
    fs::path library = folder.path() / "Library";
    VMImportPlan plan;

    PerformFixture()
    {
        plan.source = source;
        plan.format = VMImportFormat::utm;
        plan.config.id = UUID::random();
        plan.config.spec = VMSpec::defaults(GuestOS::linux, CPUArch::arm64);
        plan.config.spec.name = "Ubuntu";
        // Differs from the 1 GB that the converted disk rounds up to, so a planned size carried
        // over unchanged would show.
        plan.config.spec.diskGB = 7;
        plan.config.display = DisplaySettings::suggested(GuestOS::linux);
        plan.config.network.macAddress = "02:00:00:00:00:01";
        plan.config.createdAt = created;
        writeText(source / "Data" / "efi_vars.fd", "variables");
        writeText(source / "Data" / "vmlinuz", "kernel");
        writeText(source / "Data" / "extra.img", std::string(8192, 'e'));
        // One entry for each way a file reaches the bundle besides conversion: a copy to a
        // well-known bundle file, bytes held in the plan itself, a copy under a name given by the
        // plan, and a copy into the Drives folder.
        plan.copies.push_back({ source / "Data" / "efi_vars.fd", VMBundle::File::nvram });
        plan.writes.push_back({ "identifier", VMBundle::File::machineIdentifier });
        plan.bundleFiles.push_back({ source / "Data" / "vmlinuz", "Kernel" });
        plan.driveCopies.push_back({ source / "Data" / "extra.img", "extra.img" });
    }
};

}

TEST(VMImporter, PerformBuildsTheBundleAndReportsEachConversionsShare)
{
    if (!qm::testing::hasTool("qemu-img"))
        GTEST_SKIP() << "qemu-img is not installed";
    PerformFixture f;
    ASSERT_TRUE(makeDisk(f.source / "Data" / "main.qcow2", "qcow2", 8 << 20));
    ASSERT_TRUE(makeDisk(f.source / "Data" / "second.raw", "raw", 3 << 20));
    // The two conversions differ in size but count equally in the progress. The first ends at
    // exactly 0.5, whereas shares by size, 8 to 3, would put it near 0.73.
    f.plan.conversions.push_back(
        { f.source / "Data" / "main.qcow2", ForeignDiskFormat::rawOrQCOW2, VMBundle::File::disk });
    f.plan.conversions.push_back(
        { f.source / "Data" / "second.raw", ForeignDiskFormat::rawOrQCOW2, VMBundle::File::auxiliaryStorage });
    // Differs from the planned name only in case. It still counts as taken, so the import becomes
    // "Ubuntu 2" even on a file system that could hold both.
    fs::create_directories(f.library / "ubuntu.quillmoor");

    std::vector<double> fractions;
    auto bundle = VMImporter::perform(f.plan, f.library, [&](double fraction) {
        fractions.push_back(fraction);
        // True lets the import go on; false cancels it.
        return true;
    });

    EXPECT_EQ(bundle, f.library / "Ubuntu 2.quillmoor");
    ASSERT_FALSE(fractions.empty());
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_NE(std::find(fractions.begin(), fractions.end(), 0.5), fractions.end());
    EXPECT_TRUE(fs::is_directory(f.library / "ubuntu.quillmoor"));
    EXPECT_EQ(FileIO::read(bundle / "NVRAM"), "variables");
    EXPECT_EQ(FileIO::read(bundle / "MachineIdentifier"), "identifier");
    EXPECT_EQ(FileIO::read(bundle / "Kernel"), "kernel");
    EXPECT_EQ(FileIO::read(bundle / "Drives" / "extra.img"), std::string(8192, 'e'));
    EXPECT_TRUE(fs::is_directory(bundle / "Snapshots"));
    auto config = VMConfig::decode(FileIO::read(bundle / "Config.json")).config;
    EXPECT_EQ(config.spec.diskGB, 1); // from the converted disk, not the planned 7
    EXPECT_EQ(config.spec.name, "Ubuntu 2") << "not the name of the VM already on the shelf";
    EXPECT_EQ(config.id, f.plan.config.id);
    EXPECT_TRUE(matchesQemuRaw(f.source / "Data" / "main.qcow2", bundle / "Disk.img", f.folder.path()));
    EXPECT_LT(qm::testing::allocatedBytes(bundle / "Disk.img"), 16 << 20);
    // The folder that was there before and the new bundle, so no staging folder remains after
    // success.
    EXPECT_EQ(std::distance(fs::directory_iterator(f.library), fs::directory_iterator()), 2);
}

TEST(VMImporter, PerformLeavesNothingBehindOnFailure)
{
    PerformFixture f;
    writeText(f.source / "Data" / "disk.asif", "shdw");
    f.plan.conversions.push_back({ f.source / "Data" / "disk.asif", ForeignDiskFormat::asif, VMBundle::File::disk });

    // Without a converter an ASIF disk is refused. The library has been created by then, but must
    // be left empty.
    EXPECT_EQ(refusal([&] { VMImporter::perform(f.plan, f.library); }), ASIFSupport::refusalText);
    EXPECT_TRUE(fs::is_empty(f.library));

    bool converted = false;
    // Stands in for a host that can read ASIF. It gets no progress function, so nothing can be
    // reported or cancelled while it runs.
    auto converter = [&](const fs::path&, const fs::path& destination) {
        writeText(destination, "raw");
        converted = true;
    };
    std::vector<double> fractions;
    EXPECT_THROW(VMImporter::perform(
                     f.plan, f.library,
                     [&](double fraction) {
                         fractions.push_back(fraction);
                         return false;
                     },
                     converter),
        CancellationError);
    EXPECT_TRUE(converted);
    // The single conversion owns the whole range and reports once, after the converter has
    // returned. Cancelling at that point, with the disk already written, must still discard the
    // staged bundle.
    EXPECT_EQ(fractions, std::vector<double> { 1.0 });
    EXPECT_TRUE(fs::is_empty(f.library));

    // A FIFO where a file should be is refused, not read.
    ::mkfifo((f.source / "Data" / "fifo").c_str(), 0600);
    // The ASIF conversion has to go, since this run passes no converter and would be refused
    // before it reached the copy. The FIFO lies inside the source bundle, so it passes the source
    // check and fails in the copying, as a FileError.
    f.plan.conversions.clear();
    f.plan.copies.push_back({ f.source / "Data" / "fifo", VMBundle::File::disk });
    EXPECT_THROW(VMImporter::perform(f.plan, f.library), FileError);
    EXPECT_TRUE(fs::is_empty(f.library));
}

TEST(VMImporter, TheSourceCheckRefusesBeforeAnythingIsCreated)
{
    PerformFixture f;
    // "Ubuntu.utm2" starts with the text "Ubuntu.utm". Comparing paths as plain strings would take
    // this file for one inside the bundle; they have to be compared component by component.
    writeText(f.folder.path() / "Ubuntu.utm2" / "elsewhere.img", "outside");
    // The link lies inside the bundle and its target outside, so the check must follow links. The
    // message names the link, not the target.
    fs::create_symlink(f.folder.path() / "Ubuntu.utm2" / "elsewhere.img", f.source / "Data" / "link.img");
    struct Case {
        std::function<void(VMImportPlan&)> change;
        std::string text;
    } cases[] = {
        { [&](VMImportPlan& plan) {
             plan.copies.push_back({ f.folder.path() / "Ubuntu.utm2" / "elsewhere.img", VMBundle::File::disk });
         },
            "\u201CUbuntu\u201D uses a file outside its bundle (elsewhere.img), so it wasn't imported. Move the file "
            "into the bundle and import it again." },
        { [&](VMImportPlan& plan) {
             plan.driveCopies.push_back({ f.source / "Data" / "link.img", "link.img" });
         },
            "\u201CUbuntu\u201D uses a file outside its bundle (link.img), so it wasn't imported. Move the file into "
            "the bundle and import it again." },
        { [&](VMImportPlan& plan) {
             // Here the source is fine and the destination is not: joined to the new bundle's
             // path, "../Kernel" would land beside the bundle instead of in it. The ".." drive
             // name below is refused for the same reason.
             plan.bundleFiles.push_back({ f.source / "Data" / "vmlinuz", "../Kernel" });
         },
            "\u201CUbuntu\u201D names a file Quillmoor can't use (../Kernel)." },
        { [&](VMImportPlan& plan) {
             plan.driveCopies.push_back({ f.source / "Data" / "extra.img", ".." });
         },
            "\u201CUbuntu\u201D names a disk Quillmoor can't use (..)." },
    };
    for (auto& c : cases) {
        auto plan = f.plan;
        c.change(plan);
        EXPECT_EQ(refusal([&] { VMImporter::perform(plan, f.library); }), c.text);
        // A refused plan doesn't even create the library folder, unlike a failure in a later step,
        // which leaves it empty.
        EXPECT_FALSE(fs::exists(f.library));
    }
}

TEST(VMImporter, DiskSizesRoundUpToWholeGigabytes)
{
    // A gigabyte is 10^9 bytes, so a 20 GiB disk of 21,474,836,480 bytes needs 22. An empty disk
    // still gets 1. The largest value guards the rounding: adding 999,999,999 before dividing
    // would wrap around and give a tiny result.
    std::pair<uint64_t, int64_t> cases[] = { { 0, 1 }, { 1'000'000'000, 1 }, { 1'000'000'001, 2 }, { 1'500'000'000, 2 },
        { 64'000'000'000, 64 }, { 64'000'000'001, 65 }, { 21'474'836'480, 22 }, { UINT64_MAX, 18'446'744'074 } };
    for (auto [bytes, gigabytes] : cases)
        EXPECT_EQ(VMImporter::gigabytesRoundedUp(bytes), gigabytes) << bytes;
}

TEST(VMImporter, TheStagingFolderIsHiddenAndSweptLikeEveryOther)
{
    auto name = VMImporter::stagingName(UUID::random());
    EXPECT_TRUE(name.starts_with(".import-"));
    EXPECT_TRUE(name.ends_with(".quillmoor"));
    // The name must satisfy the shared staging check as well as its own prefix and suffix, so
    // changing either means checking isStagingName too.
    EXPECT_TRUE(BundleStaging::isStagingName(name));
}
