/*
 * Checks the UTM import from settings to plan, and in two tests on to the imported files. Bundles
 * come from saved settings with some texts replaced, or from QEMUBundle and AppleBundle, whose
 * defaults describe a VM that imports; a test changes a few parts, writes the bundle and compares
 * the plan or the exact refusal text. Tests that need qemu-img or plistutil skip when the tool
 * isn't installed. The write methods replace the bundle they wrote before, so files a test adds by
 * hand have to come after them.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Testing/Fixtures.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Importers/ImportTestSupport.h"
#include "QuillmoorKit/Importers/VMImporter.h"

#include <gtest/gtest.h>

using namespace qm;
using namespace qm::importtest;
namespace fs = std::filesystem;

namespace {

const fs::path fixtures = qm::fixturesDir() / "foreign" / "utm";

// A copy of a real UTM bundle's settings with some texts replaced.
fs::path fixtureBundle(const fs::path& folder, const std::string& fixture,
    const std::vector<std::pair<std::string, std::string>>& replacements = {})
{
    auto text = FileIO::read(fixtures / (fixture + ".utm") / "config.plist");
    for (auto& [from, to] : replacements) {
        // Only the first occurrence is replaced. A text that isn't found fails the test, so a
        // changed fixture can't quietly turn a case into a different one.
        auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos)
            text.replace(at, from.size(), to);
    }
    auto bundle = folder / (fixture + ".utm");
    writeText(bundle / "config.plist", text);
    // The data folder starts empty: a test that should get as far as the disk has to create it.
    fs::create_directories(bundle / "Data");
    return bundle;
}

}

TEST(UTMImporter, RealBundlesOfOlderUTMAndOfIntelGuestsAreRefused)
{
    TemporaryFolder folder;
    struct Case {
        std::string fixture;
        std::string text;
    } cases[] = {
        { "Mac OS 9.2.2 (config only)",
            "\u201CMac OS 9.2.2 (config only)\u201D was saved by an older UTM. Open it once "
            "in UTM to update it, then import it again." },
        { "OS X 10.6 (config only)",
            "\u201COS X 10.6 (config only)\u201D is one of UTM's emulated x86-64 VMs, and Quillmoor can't import "
            "UTM's emulated VMs yet." },
        // A macOS guest is refused for what it is, whatever its CPU: it can't run on Linux.
        { "macOS 12 X86-64 (config only)",
            "\u201CmacOS 12 X86-64 (config only)\u201D is a macOS VM. macOS runs only on a Mac, so Quillmoor can't "
            "run it on Linux." },
    };
    // No disk file exists in these bundles, so each expected refusal has to come before the disk
    // is looked for.
    for (auto& c : cases) {
        auto bundle = fixtureBundle(folder.path(), c.fixture);
        EXPECT_EQ(refusal([&] { VMImporter::makePlan(bundle, CPUArch::arm64, created); }), c.text);
    }
    // The bundle name appears in the refusal, so the two variants keep the same name and are told
    // apart by their parent folders.
    auto macOS = fixtureBundle(folder.path() / "arm", "macOS 12 X86-64 (config only)", { { "x86_64", "aarch64" } });
    auto x86 = fixtureBundle(folder.path() / "x86", "macOS 12 X86-64 (config only)");
    // Two hosts and two CPU types give four combinations with one answer, which holds only while
    // the macOS check runs before those of the architecture and the host.
    for (auto host : { CPUArch::x86_64, CPUArch::arm64 })
        for (const auto& bundle : { macOS, x86 })
            EXPECT_EQ(refusal([&] { VMImporter::makePlan(bundle, host, created); }),
                "\u201CmacOS 12 X86-64 (config only)\u201D is a macOS VM. macOS runs only on a Mac, so Quillmoor "
                "can't run it on Linux.");
}

TEST(UTMImporter, ARealQEMUBundleImportsItsQCOW2Disk)
{
    if (!qm::testing::hasTool("qemu-img"))
        GTEST_SKIP() << "qemu-img is not installed";
    TemporaryFolder folder;
    // With its real architecture this VM is refused as emulated; calling it aarch64 lets the plan
    // go on to the disk.
    auto bundle = fixtureBundle(folder.path(), "OS X 10.6 (config only)", { { "x86_64", "aarch64" } });
    // The name has to be the one in the fixture's settings, or the plan ends with a missing disk.
    ASSERT_TRUE(makeDisk(bundle / "Data" / "AS_SL.qcow2", "qcow2", 6 << 20));

    auto plan = VMImporter::makePlan(bundle, CPUArch::arm64, created);
    EXPECT_EQ(plan.format, VMImportFormat::utm);
    EXPECT_EQ(plan.config.spec.name, "OS X 10.6 (config only)");
    EXPECT_EQ(plan.config.spec.guest, GuestOS::linux);
    EXPECT_EQ(plan.config.spec.arch, CPUArch::arm64);
    // planUTMQEMU reads no display settings, so these are the values a new config starts with.
    EXPECT_EQ(plan.config.display, DisplaySettings({ 1210, 756, 109, true }));
    EXPECT_EQ(plan.config.createdAt, created);
    ASSERT_EQ(plan.conversions.size(), 1u);
    EXPECT_EQ(plan.conversions[0].format, ForeignDiskFormat::rawOrQCOW2);
    // The UEFI warning is added before the checks of disk and network, so it is first whatever
    // else follows.
    EXPECT_EQ(plan.warnings.front(), VMImporter::freshUEFIWarning);
    // Searched for rather than indexed, since the number of warnings around it depends on the rest
    // of the fixture.
    EXPECT_NE(std::find(plan.warnings.begin(), plan.warnings.end(),
                  "Its disk is now a VirtIO disk. If it doesn't start, its /etc/fstab may name the old USB disk."),
        plan.warnings.end());

    // Carries out the plan for real, so the comparison below covers the converted contents and not
    // just the planned steps.
    auto imported = VMImporter::perform(plan, folder.path() / "Library");
    EXPECT_TRUE(matchesQemuRaw(bundle / "Data" / "AS_SL.qcow2", imported / "Disk.img", folder.path()));
}

namespace {

// A QEMU-backend bundle built from parts, with a 20 GiB qcow2 main disk.
struct QEMUBundle {
    // Further top-level entries, such as Sharing or Sound, which write puts after the standard
    // ones.
    std::vector<std::pair<std::string, P>> top;
    std::vector<std::pair<std::string, P>> qemu { { "UEFIBoot", B(true) } };
    // Both numbers are 0 so that a plan from an otherwise unchanged bundle shows the fallbacks, 2
    // CPUs and 4096 MB.
    std::vector<std::pair<std::string, P>> system { { "Architecture", S("aarch64") }, { "CPUCount", I(0) },
        { "MemorySize", I(0) } };
    std::vector<std::pair<std::string, P>> information { { "Name", S("Debian") }, { "Icon", S("debian") } };
    std::vector<P> drives { D(
        { { "ImageName", S("disk.qcow2") }, { "ImageType", S("Disk") }, { "Interface", S("VirtIO") } }) };
    std::vector<P> network;
    // Held as a property list value, not a number, so a test can also give it the wrong type.
    P version = I(4);

    // Builds the XML by joining texts. Keys aren't escaped, so they can't contain characters that
    // mean something in XML.
    static P dict(const std::vector<std::pair<std::string, P>>& entries)
    {
        std::string xml = "<dict>";
        for (auto& [key, value] : entries)
            xml += "<key>" + key + "</key>" + value.xml;
        return { xml + "</dict>" };
    }
    static P array(const std::vector<P>& items)
    {
        std::string xml = "<array>";
        for (auto& item : items)
            xml += item.xml;
        return { xml + "</array>" };
    }
    fs::path write(const fs::path& folder) const
    {
        auto entries = top;
        // The standard entries go in front, with Backend first; the test of an unknown engine
        // replaces the first QEMU string it finds.
        entries.insert(entries.begin(),
            { { "Backend", S("QEMU") }, { "ConfigurationVersion", version }, { "QEMU", dict(qemu) },
                { "System", dict(system) }, { "Information", dict(information) }, { "Drive", array(drives) },
                { "Network", array(network) } });
        // The fixed file name differs from the Name entry, Debian, so a refusal shows whether it
        // was made before or after the settings' name was read.
        auto bundle = folder / "Linux.utm";
        fs::remove_all(bundle);
        writePlist(bundle / "config.plist", dict(entries));
        // Both files are always present but do nothing until a drive entry names them.
        writeText(bundle / "Data" / "vmlinuz", "kernel");
        writeText(bundle / "Data" / "initrd", "initrd");
        // The image has 20 GiB for the guest but stays small on disk. The exit status isn't looked
        // at, which is why the tests check for qemu-img beforehand.
        qm::testing::run(
            { "qemu-img", "create", "-q", "-f", "qcow2", (bundle / "Data" / "disk.qcow2").string(), "20G" });
        return bundle;
    }
};

// Replaces the first entry with this key or adds one. It works on a copy, so the caller has to
// assign the result; a plain push_back on an existing key would leave two entries instead.
std::vector<std::pair<std::string, P>> with(
    std::vector<std::pair<std::string, P>> entries, const std::string& key, const P& value)
{
    for (auto& entry : entries)
        if (entry.first == key) {
            entry.second = value;
            return entries;
        }
    entries.push_back({ key, value });
    return entries;
}

}

// Each case departs from a bundle that would import, so the text shows which check stopped it.
// Where several checks could apply, as with a TPM on an Intel host, the text also fixes their
// order.
TEST(UTMImporter, QEMUBackendRefusalsComeInOrder)
{
    if (!qm::testing::hasTool("qemu-img"))
        GTEST_SKIP() << "qemu-img is not installed";
    TemporaryFolder folder;
    // Names the kernel file that write creates, so a case using it passes the check for the kernel
    // and fails on its options.
    auto kernelDrive = D({ { "ImageName", S("vmlinuz") }, { "ImageType", S("LinuxKernel") } });
    struct Case {
        std::string what;
        std::function<void(QEMUBundle&)> change;
        std::string text;
        CPUArch host = CPUArch::arm64;
    } cases[] = {
        { "windows icon", [](QEMUBundle& b) { b.information = with(b.information, "Icon", S("Windows11")); },
            "\u201CDebian\u201D runs Windows, and Quillmoor can't import UTM's Windows VMs yet." },
        { "TPM",
            [](QEMUBundle& b) {
                b.qemu.push_back({ "TPMDevice", B(true) });
            },
            "\u201CDebian\u201D runs Windows, and Quillmoor can't import UTM's Windows VMs yet." },
        // The same on an x86-64 host: the reason is the import, not the host.
        { "TPM, Intel host",
            [](QEMUBundle& b) {
                b.qemu.push_back({ "TPMDevice", B(true) });
            },
            "\u201CDebian\u201D runs Windows, and Quillmoor can't import UTM's Windows VMs yet.", CPUArch::x86_64 },
        { "RISC-V", [](QEMUBundle& b) { b.system = with(b.system, "Architecture", S("riscv64")); },
            "\u201CDebian\u201D emulates a CPU (riscv64) that Quillmoor can't run." },
        { "no architecture", [](QEMUBundle& b) { b.system = with(b.system, "Architecture", I(1)); },
            "\u201CDebian\u201D emulates a CPU (unknown) that Quillmoor can't run." },
        { "Intel host", [](QEMUBundle&) {}, "\u201CDebian\u201D is an Arm VM, which needs an Arm (arm64) computer.",
            CPUArch::x86_64 },
        { "no UEFI, no kernel", [](QEMUBundle& b) { b.qemu = with(b.qemu, "UEFIBoot", B(false)); },
            "\u201CDebian\u201D doesn't start with UEFI or a Linux kernel, so Quillmoor can't start it." },
        { "kernel without options",
            [&](QEMUBundle& b) {
                // UEFI has to be off or the kernel is never looked at. "-append" is the last
                // argument with no text after it, so no options are found.
                b.qemu = with(b.qemu, "UEFIBoot", B(false));
                b.qemu.push_back({ "AdditionalArguments", A({ S("-append") }) });
                b.drives.push_back(kernelDrive);
            },
            "\u201CDebian\u201D starts from a Linux kernel but has no saved kernel options, so Quillmoor can't tell "
            "how "
            "to start it." },
        { "read-only disk only",
            [](QEMUBundle& b) {
                // Without an ImageType the drive counts as a disk, but being read-only it can't be
                // the main one, which leaves the list empty.
                b.drives = { D({ { "ImageName", S("disk.qcow2") }, { "ReadOnly", B(true) } }) };
            },
            "\u201CDebian\u201D has no disk to import." },
        { "disk missing",
            [](QEMUBundle& b) {
                b.drives = { D({ { "ImageName", S("gone.qcow2") } }) };
            },
            "\u201CDebian\u201D\u2019s disk (gone.qcow2) is missing." },
    };
    for (auto& c : cases) {
        // A new bundle for each case keeps one change from carrying over into the next.
        QEMUBundle bundle;
        c.change(bundle);
        auto path = bundle.write(folder.path());
        EXPECT_EQ(refusal([&] { VMImporter::makePlan(path, c.host, created); }), c.text) << c.what;
    }
    // The string "4" is refused like the number 3, since the version has to be a number. The name
    // in the text is Linux, from the file, because the version is checked before the Name entry is
    // read.
    for (auto version : { I(3), S("4") }) {
        QEMUBundle old;
        old.version = version;
        auto path = old.write(folder.path());
        EXPECT_EQ(refusal([&] { VMImporter::makePlan(path, CPUArch::arm64, created); }),
            "\u201CLinux\u201D was saved by an older UTM. Open it once in UTM to update it, then import it again.");
    }
    QEMUBundle unknown;
    unknown.top.push_back({ "Extra", S("x") });
    auto path = unknown.write(folder.path());
    auto text = FileIO::read(path / "config.plist");
    // The 21 is the length of the text being replaced: 8 for the opening tag, 4 for QEMU and 9 for
    // the closing tag.
    text.replace(text.find("<string>QEMU</string>"), 21, "<string>Hyper</string>");
    writeText(path / "config.plist", text);
    EXPECT_EQ(refusal([&] { VMImporter::makePlan(path, CPUArch::arm64, created); }),
        "\u201CLinux\u201D uses a UTM engine (Hyper) Quillmoor doesn't know.");
}

TEST(UTMImporter, ADiskOutsideTheBundleIsRefusedWhilePlanning)
{
    if (!qm::testing::hasTool("qemu-img"))
        GTEST_SKIP() << "qemu-img is not installed";
    TemporaryFolder folder;
    auto outside = folder.path() / "Elsewhere" / "host.qcow2";
    // A proper qcow2 image, so the refusals below can't be put down to a damaged or missing file.
    ASSERT_TRUE(makeDisk(outside, "qcow2", 1 << 20));
    // Three ways out of the bundle: an absolute path, which replaces the data folder when joined;
    // two steps up from Data to the test folder; and a link whose own name looks harmless.
    for (std::string form : { "absolute", "dots", "link" }) {
        SCOPED_TRACE(form);
        QEMUBundle bundle;
        auto name = form == "absolute" ? outside.string()
            : form == "dots"           ? "../../Elsewhere/host.qcow2"
                                       : "disk.qcow2";
        bundle.drives = { D({ { "ImageName", S(name) }, { "ImageType", S("Disk") }, { "Interface", S("VirtIO") } }) };
        auto path = bundle.write(folder.path());
        if (form == "link") {
            // write has just made a real disk of this name, which has to go before the link can
            // take its place.
            fs::remove(path / "Data" / "disk.qcow2");
            fs::create_symlink(outside, path / "Data" / "disk.qcow2");
        }
        // Only that planning refuses is checked, because the three forms need not fail with the
        // same text.
        EXPECT_NE(refusal([&] { VMImporter::makePlan(path, CPUArch::arm64, created); }), "(no refusal)");
    }
}

TEST(UTMImporter, QEMUBackendKernelStartAndWarnings)
{
    if (!qm::testing::hasTool("qemu-img"))
        GTEST_SKIP() << "qemu-img is not installed";
    TemporaryFolder folder;
    QEMUBundle bundle;
    // Mixes both spellings of the key. "-m" is passed over, the word after "-append" is taken, and
    // its outer spaces and quotes are removed.
    bundle.qemu = { { "UEFIBoot", B(false) },
        { "AdditionalArguments",
            A({ D({ { "string", S("-m") } }), D({ { "String", S("-append") } }),
                D({ { "string", S(" \"console=hvc0 root=/dev/vda1\" ") } }) }) } };
    // Neither tree.dtb nor second.img exists in the bundle. The device tree warning needs only the
    // drive entry, and second.img counts as a second disk without being opened. The NVMe disk has
    // no ImageType and still becomes the main disk.
    bundle.drives = { D({ { "ImageName", S("vmlinuz") }, { "ImageType", S("LinuxKernel") } }),
        D({ { "ImageName", S("initrd") }, { "ImageType", S("LinuxInitrd") } }),
        D({ { "ImageName", S("tree.dtb") }, { "ImageType", S("LinuxDtb") } }),
        D({ { "ImageName", S("disk.qcow2") }, { "Interface", S("NVMe") } }),
        D({ { "ImageName", S("second.img") }, { "ImageType", S("Disk") } }) };
    bundle.network = { D({ { "Mode", S("Bridged") }, { "MacAddress", S("AA:BB:CC:DD:EE:0F") } }) };
    bundle.top = { { "Sharing", D({ { "DirectoryShareMode", S("VirtFS") }, { "ClipboardSharing", B(false) } }) },
        { "Sound", A({ D({}) }) } };
    auto plan = VMImporter::makePlan(bundle.write(folder.path()), CPUArch::arm64, created);

    // Compares the whole list, so a missing, additional or moved warning fails the test. The order
    // is that of the steps in planUTMQEMU: kernel, disks, network, sharing.
    EXPECT_EQ(plan.warnings,
        (std::vector<std::string> { "Its device tree file wasn't imported; Quillmoor provides its own.",
            VMImporter::firstDiskWarning,
            "Its disk is now a VirtIO disk. If it doesn't start, its /etc/fstab may name the old NVMe disk.",
            VMImporter::natWarning, VMImporter::sharedFoldersWarning }));
    auto boot = plan.config.kernelBoot();
    ASSERT_TRUE(boot);
    // The first two are the names in the new bundle, not vmlinuz and initrd as in UTM's data
    // folder.
    EXPECT_EQ(*boot, (LinuxKernelBoot { "Kernel", "Initrd", "console=hvc0 root=/dev/vda1" }));
    ASSERT_EQ(plan.bundleFiles.size(), 2u);
    EXPECT_EQ(plan.bundleFiles[1].fileName, "Initrd");
    // 20 GiB is about 21.47 decimal gigabytes, rounded up to 22; the small file on disk plays no
    // part.
    EXPECT_EQ(plan.config.spec.diskGB, 22);
    EXPECT_EQ(plan.config.spec.cpuCount, 2);
    EXPECT_EQ(plan.config.spec.memoryMB, 4096);
    // The address is kept but written in lower case.
    EXPECT_EQ(plan.config.network.macAddress, "aa:bb:cc:dd:ee:0f");
    EXPECT_TRUE(plan.config.sound.output);
    EXPECT_FALSE(plan.config.clipboardSharing);
    // A QEMU plan uses conversions and bundle files only, so a second disk isn't copied, just
    // mentioned in a warning.
    EXPECT_TRUE(plan.copies.empty());
    EXPECT_TRUE(plan.driveCopies.empty());
}

// A qcow2 disk that names a host file is refused while planning, before anything is copied.
TEST(UTMImporter, DisksThatNameOtherFilesAreRefused)
{
    if (!qm::testing::hasTool("qemu-img"))
        GTEST_SKIP() << "qemu-img is not installed";
    TemporaryFolder folder;
    // Made before the loop because the first case names it as the backing file of a new image.
    writeText(folder.path() / "host.raw", std::string(4096, 'h'));
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        { { "-b", (folder.path() / "host.raw").string(), "-F", "raw" },
            "The image depends on another image file, which isn't supported." },
        { { "-o", "data_file=" + (folder.path() / "data.raw").string() },
            "The image uses an external data file, which Quillmoor can't read." },
    };
    for (const auto& [options, reason] : cases) {
        QEMUBundle bundle;
        auto path = bundle.write(folder.path());
        auto disk = path / "Data" / "disk.qcow2";
        // The standard disk is replaced by one of the same name, so the settings still point to
        // it.
        fs::remove(disk);
        std::vector<std::string> arguments { "qemu-img", "create", "-q", "-f", "qcow2" };
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.insert(arguments.end(), { disk.string(), "1M" });
        // Stops the test if the image can't be made; otherwise the refusal for a missing disk
        // would hide the real cause.
        ASSERT_EQ(qm::testing::run(arguments), 0) << reason;
        // The first part comes from planUTMQEMU and the reason from the code that reads the image,
        // so this also checks that the reason gets through to the user.
        EXPECT_EQ(refusal([&] { VMImporter::makePlan(path, CPUArch::arm64, created); }),
            "\u201CDebian\u201D\u2019s disk can't be read: " + reason);
    }
}

namespace {

// An Apple-backend bundle: a Linux VM with a raw disk unless changed.
struct AppleBundle {
    // UEFI is on, but write creates no efi_vars.fd, so an unchanged bundle gives the warning about
    // missing UEFI variables.
    std::vector<std::pair<std::string, P>> boot { { "OperatingSystem", S("Linux") }, { "UEFIBoot", B(true) } };
    // There is no Architecture entry, which the importer reads as aarch64.
    std::vector<std::pair<std::string, P>> system { { "CPUCount", I(0) }, { "MemorySize", I(0) } };
    // The read-only installer comes first to show that the main disk is the first writable drive,
    // not the first drive. disk.img is listed twice, and its second entry has to vanish from the
    // extra drives.
    std::vector<P> drives { D({ { "ImageName", S("installer.iso") }, { "ReadOnly", B(true) } }),
        D({ { "ImageName", S("disk.img") } }), D({ { "ImageName", S("disk.img") }, { "Nvme", B(true) } }),
        D({ { "ImageName", S("fast.img") }, { "Nvme", B(true) } }) };
    std::vector<std::pair<std::string, P>> top;
    bool binary = false;

    fs::path write(const fs::path& folder, const std::string& name = "Apple.utm") const
    {
        auto systemEntries = system;
        systemEntries.push_back({ "Boot", QEMUBundle::dict(boot) });
        auto entries = top;
        // The version is a real number here, 4.0, where QEMUBundle uses an integer; both have to
        // be accepted. With no Information entry, the VM is named after the bundle's file.
        entries.insert(entries.begin(),
            { { "Backend", S("Apple") }, { "ConfigurationVersion", R("4.0") },
                { "System", QEMUBundle::dict(systemEntries) }, { "Drive", QEMUBundle::array(drives) } });
        auto bundle = folder / name;
        fs::remove_all(bundle);
        writePlist(bundle / "config.plist", QEMUBundle::dict(entries), binary);
        writeText(bundle / "Data" / "installer.iso", std::string(40000, 'i'));
        writeText(bundle / "Data" / "fast.img", std::string(4096, 'f'));
        writeText(bundle / "Data" / "vmlinuz", "kernel");
        makeRawSeed(bundle / "Data" / "disk.img", 3 << 20);
        return bundle;
    }
};

}

TEST(UTMImporter, AppleBackendLinuxPlan)
{
    TemporaryFolder folder;
    // The same bundle is planned from XML and from binary settings. Only the second round needs
    // plistutil, so the first has already been checked if the test skips.
    for (bool binary : { false, true }) {
        if (binary && !qm::testing::hasTool("plistutil"))
            GTEST_SKIP() << "plistutil is not installed";
        AppleBundle bundle;
        bundle.binary = binary;
        auto path = bundle.write(folder.path());
        auto plan = VMImporter::makePlan(path, CPUArch::arm64, created);
        EXPECT_EQ(plan.config.spec.name, "Apple");
        EXPECT_EQ(plan.config.spec.cpuCount, 2);
        // A memory size of 0 gets the default, as a CPU count of 0 does.
        EXPECT_EQ(plan.config.spec.memoryMB, 4096);
        // A disk far smaller than a gigabyte still counts as 1, because sizes are rounded up.
        EXPECT_EQ(plan.config.spec.diskGB, 1);
        // The UEFI warning comes from planAppleStartup, the first step. The second appears because
        // the bundle lists no network card, so there is no address to keep.
        EXPECT_EQ(
            plan.warnings, (std::vector<std::string> { VMImporter::missingUEFIWarning, VMImporter::newMACWarning }));
        // Only the main disk belongs here; files of extra drives go to driveCopies.
        EXPECT_EQ(
            plan.copies, (std::vector<VMImportPlan::Copy> { { path / "Data" / "disk.img", VMBundle::File::disk } }));
        auto drives = plan.config.drives();
        // Four entries become two: both that name disk.img are left out, and the installer and
        // fast.img remain.
        ASSERT_EQ(drives.size(), 2u);
        // The read-only installer.iso is turned into a CD drive.
        EXPECT_EQ(drives[0].kind, DriveKind::cdrom);
        EXPECT_TRUE(drives[0].readOnly);
        EXPECT_EQ(drives[1].reference, "fast.img");
        EXPECT_EQ(drives[1].interface, DriveInterface::nvme);
        EXPECT_FALSE(plan.config.kernelBoot());

        auto imported = VMImporter::perform(plan, folder.path() / "Library");
        EXPECT_EQ(
            qm::testing::run({ "cmp", "-s", (path / "Data" / "disk.img").string(), (imported / "Disk.img").string() }),
            0);
        // Counts the blocks in use rather than the file's length, so a copy that takes up far more
        // space than its data would fail.
        EXPECT_LT(qm::testing::allocatedBytes(imported / "Disk.img"), 8 << 20);
        EXPECT_TRUE(fs::exists(imported / "Drives" / "installer.iso"));
    }
}

TEST(UTMImporter, AppleBackendRefusalsAndConfinement)
{
    TemporaryFolder folder;
    // The file really exists, so the cases that point to it are refused for where it is and not
    // because it is absent.
    writeText(folder.path() / "outside.img", std::string(4096, 'o'));
    struct Case {
        std::string what;
        std::function<void(AppleBundle&)> change;
        std::string text;
        CPUArch host = CPUArch::arm64;
    } cases[] = {
        { "x86_64 on arm64",
            [](AppleBundle& b) {
                b.system.push_back({ "Architecture", S("x86_64") });
            },
            "\u201CApple\u201D was made for a different kind of computer (x86_64)." },
        { "unknown CPU",
            [](AppleBundle& b) {
                b.system.push_back({ "Architecture", S("ppc") });
            },
            "\u201CApple\u201D uses a CPU type this computer can't run." },
        { "arm64 on Intel", [](AppleBundle&) {}, "\u201CApple\u201D was made for a different kind of computer (arm64).",
            CPUArch::x86_64 },
        { "macOS without identifier",
            [](AppleBundle& b) {
                b.boot = { { "OperatingSystem", S("macOS") } };
                // The hardware model is valid, which leaves the missing identifier as the only
                // reason for the refusal.
                b.system.push_back({ "MacPlatform", D({ { "HardwareModel", Data("model") } }) });
            },
            "\u201CApple\u201D is missing its Mac hardware details." },
        { "macOS without storage",
            [](AppleBundle& b) {
                b.boot = { { "OperatingSystem", S("macOS") } };
                b.system.push_back({ "MacPlatform",
                    D({ { "HardwareModel", Data("model") }, { "MachineIdentifier", Data("id") },
                        { "AuxiliaryStoragePath", S("../../outside.img") } }) });
            },
            "\u201CApple\u201D is missing its startup storage (AuxiliaryStorage)." },
        { "no system",
            [](AppleBundle& b) {
                b.boot = { { "OperatingSystem", S("Windows") } };
            },
            "\u201CApple\u201D has no operating system Quillmoor can start." },
        { "kernel missing",
            [](AppleBundle& b) {
                // Without a UEFIBoot entry the VM starts from its kernel. The absolute path is
                // outside the data folder and therefore counts as missing.
                b.boot = { { "OperatingSystem", S("Linux") }, { "LinuxKernelPath", S("/boot/vmlinuz") } };
            },
            "\u201CApple\u201D starts Linux from a kernel file, but the kernel is missing." },
        { "initrd missing",
            [](AppleBundle& b) {
                // The kernel is found, so the check reaches the RAM disk. Its key is present with
                // an empty path, which is refused; leaving the key out would be accepted.
                b.boot = { { "OperatingSystem", S("Linux") }, { "LinuxKernelPath", S("vmlinuz") },
                    { "LinuxInitialRamdiskPath", S("") } };
            },
            "\u201CApple\u201D starts Linux from a kernel file, but its initial RAM disk is missing." },
        { "disk above Data",
            [](AppleBundle& b) {
                b.drives = { D({ { "ImageName", S("../../outside.img") } }) };
            },
            "\u201CApple\u201D\u2019s disk (../../outside.img) is missing." },
        { "absolute disk",
            [&](AppleBundle& b) {
                // Needs the capture because the path depends on the test's folder, as does the
                // expected text below.
                b.drives = { D({ { "ImageName", S((folder.path() / "outside.img").string()) } }) };
            },
            "\u201CApple\u201D\u2019s disk (" + (folder.path() / "outside.img").string() + ") is missing." },
        { "ASIF disk",
            [](AppleBundle& b) {
                // The installer is read-only and is passed over, so the ASIF file is the main disk
                // even though it is listed second.
                b.drives = { D({ { "ImageName", S("installer.iso") }, { "ReadOnly", B(true) } }),
                    D({ { "ImageName", S("disk.ASIF") } }) };
            },
            "Its disk is an ASIF image, which only macOS 26 or later can read." },
    };
    for (auto& c : cases) {
        AppleBundle bundle;
        c.change(bundle);
        auto path = bundle.write(folder.path());
        // Written after write, which clears the bundle first. The contents are no disk image, so
        // the ASIF case is recognised by its file name, here with a capital extension.
        writeText(path / "Data" / "disk.ASIF", "raw bytes");
        EXPECT_EQ(refusal([&] { VMImporter::makePlan(path, c.host, created); }), c.text) << c.what;
    }

    // With a host that can convert ASIF, the disk becomes a conversion instead of a copy.
    AppleBundle asif;
    asif.drives = { D({ { "ImageName", S("disk.asif") } }) };
    auto path = asif.write(folder.path());
    writeText(path / "Data" / "disk.asif", "shdw");
    // The last argument allows ASIF conversion; the cases above leave it out and get the refusal
    // instead.
    auto plan = VMImporter::makePlan(path, CPUArch::arm64, created, { true });
    ASSERT_EQ(plan.conversions.size(), 1u);
    EXPECT_EQ(plan.conversions[0].format, ForeignDiskFormat::asif);
    EXPECT_TRUE(plan.copies.empty());
}

TEST(UTMImporter, KernelOptionsComeFromTheAppendArgument)
{
    // Wraps one XML value in a property list and returns the options as a string of their own, so
    // the parsed list may go away when the helper ends.
    auto options = [](const std::string& xml) {
        auto list = PropertyList::parse("<plist version=\"1.0\">" + xml + "</plist>");
        return VMImporter::utmKernelOptions(&list);
    };
    EXPECT_EQ(options(A({ S("-append"), S("\"quiet splash\"") }).xml), "quiet splash");
    // Option and text in a single word, with spaces around both: trimming has to come before the
    // prefix is compared.
    EXPECT_EQ(options(A({ S("  -append \"ro\" ") }).xml), "ro");
    // "-append" without a word after it gives no options, and neither does an empty pair of
    // quotes.
    EXPECT_EQ(options(A({ S("-m"), S("-append") }).xml), std::nullopt);
    EXPECT_EQ(options(A({ S("-append"), S("\"\"") }).xml), std::nullopt);
    // Arguments have to be an array, so a bare string gives nothing even though its text would
    // match.
    EXPECT_EQ(options(S("-append x").xml), std::nullopt);
}
