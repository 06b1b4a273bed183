#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Importers/ImportTestSupport.h"
#include "QuillmoorKit/Importers/VMImporter.h"

#include <gtest/gtest.h>

using namespace qm;
using namespace qm::importtest;
namespace fs = std::filesystem;

namespace {

std::string hdd(const std::string& systemName, const std::string& index, const std::string& more = {})
{
    return "<Hdd><Index>" + index + "</Index><SystemName>" + systemName + "</SystemName>" + more + "</Hdd>";
}

struct Bundle {
    std::string osType = "<OsType>9</OsType>";
    std::string name = "<VmName>  Ubuntu  </VmName>";
    std::string disks = hdd("harddisk.hdd", "0");
    std::string hardware
        = "<Cpu><Number>0</Number></Cpu><Memory><RAM>8192</RAM></Memory>"
          "<NetworkAdapter><MAC>00-1C-42-AB-0C-9F</MAC></NetworkAdapter><Sound><Enabled>1</Enabled></Sound>";
    std::string partFile = "harddisk.hdd.0.{5fbaabe3-6958-40ff-92a7-860e329aab41}.hds";

    fs::path write(const fs::path& folder, bool withDisk = true) const
    {
        auto bundle = folder / "Linux.pvm";
        fs::remove_all(bundle);
        writeText(bundle / "config.pvs",
            "<?xml version=\"1.0\"?>\n<ParallelsVirtualMachine><Identification>" + name
                + "<VmDescription> my notes </VmDescription></Identification><Settings><General>" + osType
                + "</General></Settings><Hardware>" + hardware + disks + "</Hardware></ParallelsVirtualMachine>\n");
        if (withDisk) {
            auto disk = bundle / "harddisk.hdd";
            makeDisk(disk / "harddisk.hdd.0.{5fbaabe3-6958-40ff-92a7-860e329aab41}.hds", "parallels", 4 << 20);
            writeText(disk / "DiskDescriptor.xml",
                "<?xml version='1.0'?>\n<Parallels_disk_image><Disk_Parameters><Disk_size>8192</Disk_size>"
                "</Disk_Parameters><StorageData><Storage><Start>0</Start><End>8192</End><Blocksize>2048</Blocksize>"
                "<Image><GUID>{5fbaabe3-6958-40ff-92a7-860e329aab41}</GUID><Type>Compressed</Type><File>"
                    + partFile + "</File></Image></Storage></StorageData></Parallels_disk_image>\n");
        }
        return bundle;
    }
};

}

TEST(ParallelsImporter, AQemuMadeDiskImportsAsItsRawContent)
{
    if (!qm::testing::hasTool("qemu-img"))
        GTEST_SKIP() << "qemu-img is not installed";
    TemporaryFolder folder;
    Bundle bundle;
    bundle.disks = hdd("elsewhere/other.hdd", "1") + hdd("/Users/me/Parallels/harddisk.hdd", "0")
        + hdd("off.hdd", "0", "<Enabled>0</Enabled>") + hdd("cd.hdd", "0", "<EmulatedType>0</EmulatedType>");
    auto path = bundle.write(folder.path());
    auto plan = VMImporter::makePlan(path, CPUArch::arm64, created);
    EXPECT_EQ(plan.format, VMImportFormat::parallels);
    EXPECT_EQ(plan.config.spec.name, "Ubuntu");
    EXPECT_EQ(plan.config.notes, "my notes");
    EXPECT_EQ(plan.config.spec.cpuCount, 2);
    EXPECT_EQ(plan.config.spec.memoryMB, 8192);
    EXPECT_EQ(plan.config.spec.diskGB, 1);
    EXPECT_EQ(plan.config.network.macAddress, "00:1c:42:ab:0c:9f");
    EXPECT_TRUE(plan.config.sound.output);
    EXPECT_EQ(plan.config.display, DisplaySettings({ 1210, 756, 109, true }));
    EXPECT_EQ(plan.warnings,
        (std::vector<std::string> { VMImporter::firstDiskWarning, VMImporter::freshUEFIWarning,
            "Parallels Tools in the guest won't do anything in Quillmoor; you can uninstall them." }));
    ASSERT_EQ(plan.conversions.size(), 1u);
    EXPECT_EQ(plan.conversions[0].source, path / "harddisk.hdd");

    auto imported = VMImporter::perform(plan, folder.path() / "Library");
    EXPECT_TRUE(
        matchesQemuRaw(path / "harddisk.hdd" / bundle.partFile, imported / "Disk.img", folder.path(), "parallels"));
}

TEST(ParallelsImporter, RefusalsComeInOrder)
{
    if (!qm::testing::hasTool("qemu-img"))
        GTEST_SKIP() << "qemu-img is not installed";
    TemporaryFolder folder;
    writeText(folder.path() / "outside.hds", std::string(4096, 'o'));
    struct Case {
        std::string what;
        std::function<void(Bundle&)> change;
        std::string text;
        CPUArch host = CPUArch::arm64;
        std::string extraFile = {};
    } cases[] = {
        { "macOS", [](Bundle& b) { b.osType = "<OsType>7</OsType>"; },
            "\u201CUbuntu\u201D is a Parallels macOS VM, which can't be imported, so create a new macOS VM in "
            "Quillmoor "
            "and move your files with Migration Assistant." },
        { "Windows on Intel", [](Bundle& b) { b.osType = "<OsType>8</OsType>"; },
            "\u201CUbuntu\u201D runs Windows, and Quillmoor can't import Parallels' Windows VMs yet.",
            CPUArch::x86_64 },
        { "other system", [](Bundle& b) { b.osType = "<OsType>12</OsType>"; },
            "\u201CUbuntu\u201D runs an operating system Quillmoor can't start." },
        { "Linux on Intel", [](Bundle&) {}, "Parallels VMs can only be imported on an Arm (arm64) computer.",
            CPUArch::x86_64 },
        { "suspended", [](Bundle&) {},
            "\u201CUbuntu\u201D is suspended in Parallels Desktop, so start it there, shut it down, and import it "
            "again.",
            CPUArch::arm64, "VM.sav" },
        { "upper-case SAV is not suspended", [](Bundle&) {}, "(no refusal)", CPUArch::arm64, "VM.SAV" },
        { "blank name, no OsType, no hardware",
            [](Bundle& b) {
                b.name = "<VmName> </VmName>";
                b.osType.clear();
                b.hardware.clear();
                b.disks.clear();
            },
            "\u201CLinux\u201D has no disk to import." },
        { "missing disk", [](Bundle& b) { b.disks = hdd("/Volumes/x/gone.hdd", "0"); },
            "\u201CUbuntu\u201D\u2019s disk (gone.hdd) is missing." },
        { "part outside the bundle", [&](Bundle& b) { b.partFile = (folder.path() / "outside.hds").string(); },
            "\u201CUbuntu\u201D uses a file outside its bundle (outside.hds), so it wasn't imported. Move the file "
            "into "
            "the bundle and import it again." },
    };
    for (auto& c : cases) {
        Bundle bundle;
        c.change(bundle);
        auto path = bundle.write(folder.path());
        if (!c.extraFile.empty())
            writeText(path / c.extraFile, "state");
        EXPECT_EQ(refusal([&] { VMImporter::makePlan(path, c.host, created); }), c.text) << c.what;
    }
    Bundle broken;
    auto path = broken.write(folder.path(), false);
    writeText(path / "config.pvs", "<ParallelsVirtualMachine>");
    EXPECT_EQ(refusal([&] { VMImporter::makePlan(path, CPUArch::arm64, created); }),
        "\u201CLinux\u201D is missing its Parallels settings (config.pvs), or they can't be read.");
}

TEST(ParallelsImporter, ADiskOutsideTheBundleIsRefusedWhilePlanning)
{
    if (!qm::testing::hasTool("qemu-img"))
        GTEST_SKIP() << "qemu-img is not installed";
    TemporaryFolder folder;
    Bundle elsewhere;
    auto other = elsewhere.write(folder.path() / "Elsewhere");
    for (std::string form : { "absolute", "dots", "link" }) {
        SCOPED_TRACE(form);
        Bundle bundle;
        if (form == "absolute")
            bundle.disks = hdd((other / "harddisk.hdd").string(), "0");
        else if (form == "dots")
            bundle.disks = hdd("../Elsewhere/Linux.pvm/harddisk.hdd", "0");
        auto path = bundle.write(folder.path(), form == "link" ? false : true);
        if (form == "link")
            fs::create_symlink(other / "harddisk.hdd", path / "harddisk.hdd");
        EXPECT_EQ(refusal([&] { VMImporter::makePlan(path, CPUArch::arm64, created); }),
            "\u201CUbuntu\u201D uses a file outside its bundle (harddisk.hdd), so it wasn't imported. Move the file "
            "into the bundle and import it again.");
    }
}

TEST(ParallelsImporter, MACAddressesKeepOnlyTheirDigits)
{
    std::pair<std::string, std::optional<std::string>> cases[]
        = { { "001C42AB0C9F", "00:1c:42:ab:0c:9f" }, { "00-1C-42-AB-0C-9F", "00:1c:42:ab:0c:9f" },
              { "001C42AB0C9", std::nullopt }, { "", std::nullopt }, { "001C42AB0C9F00", std::nullopt } };
    for (auto& [text, expected] : cases)
        EXPECT_EQ(VMImporter::parallelsMACAddress(text), expected) << text;
}
