/*
 * Tests the settings parser on its own, then planning and importing against small bundles written
 * to a temporary folder. The importer tests call VMImporter::makePlan, so they cover the check for
 * files outside the bundle as well as the VMware refusals, and they compare whole messages. Tests
 * that need real VMDK files make them with qemu-img and are skipped where it isn't installed.
 */
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Importers/ImportTestSupport.h"
#include "QuillmoorKit/Importers/VMImporter.h"
#include "QuillmoorKit/Importers/VMXFile.h"

#include <gtest/gtest.h>

using namespace qm;
using namespace qm::importtest;
namespace fs = std::filesystem;

TEST(VMXFile, ReadsVMwareSettingsText)
{
    // The text mixes CRLF, a lone CR and LF: only a CR parts displayName from annotation, so the
    // parser must accept all three as line ends.
    auto vmx = VMXFile::parse("#!/usr/bin/vmware\r\n.encoding = \"UTF-8\"\r\ndisplayName = \"My VM\"\r"
                              "annotation = \"one|0Atwo |7C |zz |\"\nNumVCPUs = \"4\"\nnumvcpus = \"6\"\n"
                              "quote = \"\nnoequals\n = value\nmemsize = \"+2048\"\nbad = \"+-3\"\nflag = \"YES\"\n"
                              "utf = \"|FF\"\n");
    EXPECT_EQ(vmx.value("displayname"), "My VM");
    // "|0A" and "|7C" are hex escapes for a newline and a bar. "|zz" isn't hex and the last bar
    // has nothing after it, so both stay as written.
    EXPECT_EQ(vmx.value("annotation"), "one\ntwo | |zz |");
    // The two spellings are one key once lower-cased, and the later line wins: 6, not 4. The
    // lookup ignores case as well.
    EXPECT_EQ(vmx.integer("numVCPUs"), 6);
    // A single quote mark is not a pair, so nothing is stripped.
    EXPECT_EQ(vmx.value("quote"), "\"");
    EXPECT_EQ(vmx.integer("memsize"), 2048);
    // Only one sign is allowed, so "+-3" is no number while "+2048" is.
    EXPECT_EQ(vmx.integer("bad"), std::nullopt);
    EXPECT_EQ(vmx.integer("displayName"), std::nullopt);
    EXPECT_EQ(vmx.boolean("flag"), true);
    EXPECT_EQ(vmx.boolean("displayName"), false);
    // Missing differs from false: the importer replaces the network address only when
    // ethernet0.present is there and false.
    EXPECT_EQ(vmx.boolean("missing"), std::nullopt);
    // "|FF" decodes to a byte that can't stand in UTF-8, so the value holds U+FFFD, whose encoding
    // is EF BF BD.
    EXPECT_EQ(vmx.value("utf"), "\xEF\xBF\xBD");
    EXPECT_FALSE(vmx.value("#!/usr/bin/vmware"));
    // The line " = value" has an empty key and must not be stored.
    EXPECT_EQ(vmx.values.count(""), 0u);
}

TEST(VMXFile, FindsHardDisksInBusOrder)
{
    // The SATA disk is listed first, so the expected order can't come from the text. Passed over
    // are a disk marked absent, a CD drive, an .iso, a slot without a unit number and a USB
    // device. "Scsi.VMDK" shows that the extension matches in any case, and that the kind of bus
    // outranks its number: scsi1 comes before sata0.
    auto vmx = VMXFile::parse("sata0:0.fileName = \"sata.vmdk\"\n"
                              "nvme0:0.fileName = \"nvme.vmdk\"\n"
                              "sata0:1.fileName = \"off.vmdk\"\nsata0:1.present = \"FALSE\"\n"
                              "sata0:2.fileName = \"cd.vmdk\"\nsata0:2.deviceType = \"atapi-cdrom\"\n"
                              "sata0:3.fileName = \"installer.iso\"\n"
                              "nvme0.fileName = \"slot.vmdk\"\n"
                              "scsi1:0.fileName = \"Scsi.VMDK\"\n"
                              "ide0:0.fileName = \"ide.vmdk\"\n"
                              "usb0:0.fileName = \"usb.vmdk\"\n");
    std::vector<std::string> files;
    for (auto& disk : vmx.disks())
        files.push_back(disk.fileName);
    EXPECT_EQ(files, (std::vector<std::string> { "nvme.vmdk", "Scsi.VMDK", "sata.vmdk", "ide.vmdk" }));
    EXPECT_EQ(vmx.disks().front().slot, "nvme0:0");
}

namespace {

// Always uses the same folder name, so messages say "Fusion" when the settings give no display
// name.
fs::path writeBundle(const fs::path& folder, const std::string& vmx)
{
    auto bundle = folder / "Fusion.vmwarevm";
    // Clears what an earlier case left, such as a lock file that would refuse the next one too.
    // Callers must therefore add their disks and links after this call.
    fs::remove_all(bundle);
    writeText(bundle / "Fusion.vmx", vmx);
    return bundle;
}

// Passes every check on the settings with an Arm host, so a test using it gets as far as the disk,
// which it must supply itself. The display name differs from the folder name to show which one a
// message uses.
const std::string armVMX = "displayName = \"Ubuntu\"\nguestOS = \"arm-ubuntu-64\"\nfirmware = \"efi\"\n"
                           "nvme0:0.fileName = \"Disk.vmdk\"\n";

}

TEST(VMwareImporter, RefusalsComeInOrder)
{
    TemporaryFolder folder;
    // The host is the last member and has a default, so only the row about an Intel host names it.
    struct Case {
        std::string what;
        std::string vmx;
        std::vector<std::string> extraFiles;
        std::string text;
        CPUArch host = CPUArch::arm64;
    } cases[] = {
        { "lock before suspend", armVMX, { "Fusion.vmx.lck/x", "Fusion.vmss" },
            "\u201CUbuntu\u201D is open in VMware Fusion, so shut it down and close it there, then import it again." },
        { "suspended", armVMX, { "Fusion-1.vmss" },
            "\u201CUbuntu\u201D is suspended in VMware Fusion, so start it there, shut it down, and import it again." },
        { "arm windows", "guestOS = \"arm-windows11-64\"\n", {},
            "\u201CFusion\u201D runs Windows, and Quillmoor can't import VMware's Windows VMs yet." },
        { "intel mac", "guestOS = \"darwin21-64\"\n", {},
            "\u201CFusion\u201D is a macOS VM. macOS runs only on a Mac, so Quillmoor can't run it on Linux." },
        { "intel linux", "guestOS = \"ubuntu-64\"\n", {},
            "\u201CFusion\u201D is an x86-64 VM, and Quillmoor can't import VMware's x86-64 VMs yet." },
        { "no guest", "displayName = \"\"\n", {},
            "\u201CFusion\u201D is an x86-64 VM, and Quillmoor can't import VMware's x86-64 VMs yet." },
        { "arm on intel", armVMX, {}, "\u201CUbuntu\u201D is an Arm VM, which needs an Arm (arm64) computer.",
            CPUArch::x86_64 },
        { "bios", "guestOS = \"arm-debian\"\nfirmware = \"bios\"\n", {},
            "\u201CFusion\u201D doesn't start with UEFI, so Quillmoor can't start it." },
        { "no disk", "guestOS = \"arm-debian\"\n", {}, "\u201CFusion\u201D has no disk to import." },
        { "disk missing", armVMX, {}, "\u201CUbuntu\u201D\u2019s disk (Disk.vmdk) is missing." },
        { "not a vmdk", armVMX, { "Disk.vmdk" },
            "\u201CUbuntu\u201D\u2019s disk can't be read: The disk isn't a VMware disk (VMDK)." },
    };
    for (auto& c : cases) {
        auto bundle = writeBundle(folder.path(), c.vmx);
        // The filler is no VMDK header, so "Disk.vmdk" exists but can't be read as a disk.
        // "Fusion.vmx.lck/x" makes the lock a folder, which must count as well.
        for (auto& file : c.extraFiles)
            writeText(bundle / file, std::string(1024, '\x01'));
        EXPECT_EQ(refusal([&] { VMImporter::makePlan(bundle, c.host, created); }), c.text) << c.what;
    }
    // Without the settings there is no display name, so the message falls back to the folder's.
    auto bundle = writeBundle(folder.path(), armVMX);
    fs::remove(bundle / "Fusion.vmx");
    EXPECT_EQ(refusal([&] { VMImporter::makePlan(bundle, CPUArch::arm64, created); }),
        "\u201CFusion\u201D is missing its VMware settings (.vmx).");
}

TEST(VMwareImporter, QemuMadeDisksImportAsTheirRawContent)
{
    if (!qm::testing::hasTool("qemu-img"))
        GTEST_SKIP() << "qemu-img is not installed";
    TemporaryFolder folder;
    // These cover one sparse file, a compressed stream, and a descriptor with separate flat
    // extents.
    for (std::string subformat : { "monolithicSparse", "streamOptimized", "twoGbMaxExtentFlat" }) {
        // The values steer into the fallbacks: "0" processors gives 2 and "lots" of memory gives
        // 4096. Other.vmdk is never created, since a second disk only causes a warning and isn't
        // looked for.
        auto bundle = writeBundle(folder.path(),
            armVMX
                + "sata0:0.fileName = \"Other.vmdk\"\nnumvcpus = \"0\"\nmemsize = \"lots\"\n"
                  "sharedFolder.maxNum = \"1\"\nethernet0.connectionType = \"bridged\"\n"
                  "ethernet0.generatedAddress = \"00:0C:29:AB:CD:EF\"\nsound.present = \"TRUE\"\n"
                  "annotation = \"notes|0Ahere\"\n");
        ASSERT_TRUE(makeDisk(bundle / "Disk.vmdk", "vmdk", 5 << 20, { "-o", "subformat=" + subformat })) << subformat;
        auto plan = VMImporter::makePlan(bundle, CPUArch::arm64, created);
        EXPECT_EQ(plan.config.spec.name, "Ubuntu");
        EXPECT_EQ(plan.config.spec.cpuCount, 2);
        EXPECT_EQ(plan.config.spec.memoryMB, 4096);
        // The disk is 5 << 20 = 5,242,880 bytes, which rounds up to 1 GB.
        EXPECT_EQ(plan.config.spec.diskGB, 1);
        EXPECT_EQ(plan.config.network.macAddress, "00:0c:29:ab:cd:ef");
        EXPECT_TRUE(plan.config.sound.output);
        EXPECT_EQ(plan.config.notes, "notes\nhere");
        // Comparing the whole list fixes the order and also fails on an extra warning, such as one
        // about the network address.
        EXPECT_EQ(plan.warnings,
            (std::vector<std::string> { VMImporter::firstDiskWarning, VMImporter::freshUEFIWarning,
                "VMware Tools (open-vm-tools) in the guest won't do anything in Quillmoor.",
                "Its disk is now a VirtIO disk. If it doesn't start, its /etc/fstab may name the old disk.",
                VMImporter::sharedFoldersWarning, VMImporter::natWarning }));
        // The library outlives each round, so later imports meet earlier ones of the same name;
        // the test uses the path perform returns instead of assuming one.
        auto imported = VMImporter::perform(plan, folder.path() / "Library");
        EXPECT_TRUE(matchesQemuRaw(bundle / "Disk.vmdk", imported / "Disk.img", folder.path(), "vmdk")) << subformat;
    }
}

TEST(VMwareImporter, AnExtentOutsideTheBundleIsRefusedBeforeAnythingIsWritten)
{
    if (!qm::testing::hasTool("qemu-img"))
        GTEST_SKIP() << "qemu-img is not installed";
    // The descriptor names the outside extent by absolute path, through "..", or through a link.
    for (std::string form : { "absolute", "dots", "link" }) {
        SCOPED_TRACE(form);
        TemporaryFolder folder;
        auto bundle = writeBundle(folder.path(), armVMX);
        // This layout gives a text descriptor plus a separate Disk-flat.vmdk with the content, so
        // the descriptor can be moved into the bundle alone.
        ASSERT_TRUE(
            makeDisk(folder.path() / "Elsewhere" / "Disk.vmdk", "vmdk", 3 << 20, { "-o", "subformat=monolithicFlat" }));
        auto descriptor = qm::testing::readFile(folder.path() / "Elsewhere" / "Disk.vmdk");
        std::string text(descriptor.begin(), descriptor.end());
        auto at = text.find("\"Disk-flat.vmdk\"");
        ASSERT_NE(at, std::string::npos);
        auto outside = folder.path() / "Elsewhere" / "Disk-flat.vmdk";
        // 16 is the length of "Disk-flat.vmdk" with its two quote marks: 14 + 2.
        if (form == "absolute")
            text.replace(at, 16, "\"" + outside.string() + "\"");
        else if (form == "dots")
            text.replace(at, 16, "\"" + fs::relative(outside, bundle).string() + "\"");
        else
            fs::create_symlink(outside, bundle / "Disk-flat.vmdk");
        // In the link form the text is unchanged, and the name it holds now leads to the link in
        // the bundle.
        writeText(bundle / "Disk.vmdk", text);

        // planVMware lets an outside extent pass, so this message comes from the later source
        // check. It names the extent, not the descriptor.
        EXPECT_EQ(refusal([&] { VMImporter::makePlan(bundle, CPUArch::arm64, created); }),
            "\u201CUbuntu\u201D uses a file outside its bundle (Disk-flat.vmdk), so it wasn't imported. Move the "
            "file into the bundle and import it again.");
    }
}

TEST(VMwareImporter, AMainDiskOutsideTheBundleIsRefusedWhilePlanning)
{
    if (!qm::testing::hasTool("qemu-img"))
        GTEST_SKIP() << "qemu-img is not installed";
    TemporaryFolder folder;
    auto outside = folder.path() / "Elsewhere" / "Disk.vmdk";
    ASSERT_TRUE(makeDisk(outside, "vmdk", 3 << 20));
    for (std::string form : { "absolute", "dots", "link" }) {
        SCOPED_TRACE(form);
        // The relative form starts from the bundle, whose sibling is "Elsewhere".
        std::string name = form == "absolute" ? outside.string()
            : form == "dots"                  ? "../Elsewhere/Disk.vmdk"
                                              : "Disk.vmdk";
        auto bundle = writeBundle(folder.path(),
            "displayName = \"Ubuntu\"\nguestOS = \"arm-ubuntu-64\"\nfirmware = \"efi\"\nnvme0:0.fileName = \"" + name
                + "\"\n");
        // The link is made after writeBundle, which would have deleted it. The file it leads to
        // exists, so the disk isn't reported as missing.
        if (form == "link")
            fs::create_symlink(outside, bundle / "Disk.vmdk");
        EXPECT_EQ(refusal([&] { VMImporter::makePlan(bundle, CPUArch::arm64, created); }),
            "\u201CUbuntu\u201D uses a file outside its bundle (Disk.vmdk), so it wasn't imported. Move the file "
            "into the bundle and import it again.");
    }
}
