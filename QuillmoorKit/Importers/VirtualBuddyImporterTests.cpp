/*
 * Builds small VirtualBuddy bundles on disk and checks how VMImporter plans, refuses and performs
 * their import. The helpers produce plist fragments, and the bundle struct writes them with the
 * disk files into a folder named Buddy.vbvm. A test changes the struct's fields before writing, or
 * the files afterwards, and then asks for a plan. Each write replaces the bundle of the write
 * before, so a test can reuse one temporary folder, but files added by hand must be added again.
 */
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Importers/ImportTestSupport.h"
#include "QuillmoorKit/Importers/VMImporter.h"

#include <gtest/gtest.h>

using namespace qm;
using namespace qm::importtest;
namespace fs = std::filesystem;

namespace {

// The file name carries no extension, because the format number decides it: "Disk" with 0 stands
// for Disk.img, "Backup" with 1 for Backup.dmg and "Disk" with 3 for Disk.asif.
P managed(const std::string& file, int64_t format)
{
    return D({ { "_0", D({ { "filename", S(file) }, { "format", I(format) } }) } });
}

// Joins the dictionary as text, so that optional keys such as isReadOnly or isEnabled can follow
// the two fixed ones. Keys go in unescaped and must be plain text.
P device(const P& backing, bool boot, std::vector<std::pair<std::string, P>> more = {})
{
    std::string xml = "<dict><key>backing</key>" + backing.xml + "<key>isBootVolume</key>" + B(boot).xml;
    for (auto& [key, value] : more)
        xml += "<key>" + key + "</key>" + value.xml;
    return { xml + "</dict>" };
}

// A Linux VirtualBuddy bundle with a raw boot disk, one extra disk and one outside disk.
struct VirtualBuddyBundle {
    // The importer compares this with case: "linux" gives a Linux guest, while "Linux" takes the
    // macOS path and is refused for want of a HardwareModel file.
    std::string systemType = "linux";
    // One device for each outcome: Disk becomes the boot disk, Backup a read-only drive, and the
    // custom image only a warning. The disabled one and the saved-state clone are dropped without
    // a warning; their files are never written, so a plan that wanted them would fail.
    std::vector<P> devices { device(D({ { "managedImage", managed("Disk", 0) } }), true),
        device(D({ { "managedImage", managed("Backup", 1) } }), false, { { "isReadOnly", B(true) } }),
        device(D({ { "customImage", S("/Volumes/x.img") } }), false),
        device(D({ { "managedImage", managed("Off", 0) } }), false, { { "isEnabled", B(false) } }),
        device(D({ { "managedImage", managed("Clone", 0) } }), false, { { "isSavedStateClone", B(true) } }) };
    std::string extra;
    // Picks the plist encoding for both Config.plist and Metadata.plist.
    bool binary = false;
    // Moves only Config.plist: into .vbdata when true, to the top of the bundle when false.
    // Metadata.plist stays in .vbdata either way.
    bool hidden = true;
    // Unset writes no Metadata.plist at all, which the importer accepts; only an explicit false is
    // refused as unfinished.
    std::optional<bool> installFinished;
    // In bytes: 4294967296 / 1048576 gives the 4096 MB expected in the plan.
    int64_t memorySize = 4294967296;

    fs::path write(const fs::path& folder) const
    {
        auto bundle = folder / "Buddy.vbvm";
        // Clears what an earlier write left, such as a Metadata.plist from the previous case or a
        // Disk.img that was replaced by a link.
        fs::remove_all(bundle);
        std::string devicesXML = "<array>";
        for (auto& d : devices)
            devicesXML += d.xml;
        devicesXML += "</array>";
        // The MAC address is in capitals here and expected in lower case in the plan. An empty
        // sound device is enough to turn sound output on.
        P hardware { "<dict><key>cpuCount</key>" + I(3).xml + "<key>memorySize</key>" + I(memorySize).xml
            + "<key>storageDevices</key>" + devicesXML + "<key>networkDevices</key>"
            + A({ D({ { "kind", I(1) }, { "macAddress", S("12:34:56:78:9A:BC") } }) }).xml + "<key>soundDevices</key>"
            + A({ D({}) }).xml + "<key>displayDevices</key>"
            + A({ D({ { "width", I(1920) }, { "height", I(1200) }, { "pixelsPerInch", I(144) } }) }).xml + extra
            + "</dict>" };
        P settings { "<dict><key>systemType</key>" + S(systemType).xml + "<key>hardware</key>" + hardware.xml
            + "<key>rosettaSharingEnabled</key>" + B(true).xml + "<key>sharedFolders</key>" + A({ D({}) }).xml
            + "</dict>" };
        writePlist(bundle / (hidden ? ".vbdata/Config.plist" : "Config.plist"), settings, binary);
        if (installFinished)
            writePlist(
                bundle / ".vbdata" / "Metadata.plist", D({ { "installFinished", B(*installFinished) } }), binary);
        // 5 << 20 is 5 MB, which the plan reports as a disk of 1 GB.
        makeRawSeed(bundle / "Disk.img", 5 << 20);
        writeText(bundle / "Backup.dmg", std::string(8192, 'b'));
        writeText(bundle / "NVRAM", "vars");
        return bundle;
    }
};

}

TEST(VirtualBuddyImporter, LinuxPlanIsTheSameFromXMLAndBinarySettings)
{
    // Without the tool the whole test is skipped, the XML round included.
    if (!qm::testing::hasTool("plistutil"))
        GTEST_SKIP() << "plistutil is not installed";
    TemporaryFolder folder;
    // Holds the plan of the XML round, so that the binary round can be compared with it.
    std::optional<VMImportPlan> first;
    for (bool binary : { false, true }) {
        VirtualBuddyBundle bundle;
        bundle.binary = binary;
        bundle.installFinished = true;
        auto path = bundle.write(folder.path());
        auto plan = VMImporter::makePlan(path, CPUArch::arm64, created);
        EXPECT_EQ(plan.format, VMImportFormat::virtualBuddy);
        EXPECT_EQ(plan.config.spec.name, "Buddy");
        EXPECT_EQ(plan.config.spec.guest, GuestOS::linux);
        EXPECT_EQ(plan.config.spec.cpuCount, 3);
        EXPECT_EQ(plan.config.spec.memoryMB, 4096);
        EXPECT_EQ(plan.config.spec.diskGB, 1);
        EXPECT_EQ(plan.config.display, DisplaySettings({ 1920, 1200, 144, true }));
        EXPECT_EQ(plan.config.network.macAddress, "12:34:56:78:9a:bc");
        EXPECT_TRUE(plan.config.sound.output);
        EXPECT_TRUE(plan.config.rosetta);
        // Compared as a whole, so the order counts, and a warning for the disabled or cloned disk
        // would fail here.
        EXPECT_EQ(plan.warnings,
            (std::vector<std::string> { "A disk outside its bundle wasn't imported.", VMImporter::natWarning,
                VMImporter::sharedFoldersWarning }));
        EXPECT_EQ(plan.copies,
            (std::vector<VMImportPlan::Copy> {
                { path / "NVRAM", VMBundle::File::nvram }, { path / "Disk.img", VMBundle::File::disk } }));
        // The extra disk isn't among the copies above. It is a drive of the configuration, named
        // by its file alone, and perform puts it in the Drives folder.
        auto drives = plan.config.drives();
        ASSERT_EQ(drives.size(), 1u);
        EXPECT_EQ(drives[0].reference, "Backup.dmg");
        EXPECT_TRUE(drives[0].readOnly);
        if (first) {
            EXPECT_EQ(plan.warnings, first->warnings);
            EXPECT_EQ(plan.config.spec, first->config.spec);
        } else {
            first = plan;
        }
        // Both rounds import "Buddy" into the same Library folder, so the checks use the path that
        // perform returns instead of assuming a name.
        auto imported = VMImporter::perform(plan, folder.path() / "Library");
        EXPECT_EQ(qm::testing::run({ "cmp", "-s", (path / "Disk.img").string(), (imported / "Disk.img").string() }), 0);
        // The copy must stay sparse: the image is 5 MB long, but less than 2 MB may be allocated.
        EXPECT_LT(qm::testing::allocatedBytes(imported / "Disk.img"), 2 << 20);
        EXPECT_TRUE(fs::exists(imported / "Drives" / "Backup.dmg"));
        EXPECT_TRUE(fs::exists(imported / "NVRAM"));
    }
}

// Each case compares the full refusal text. Where a bundle has two faults, the text shows which
// check comes first: the first case is both unfinished and on an Intel host, and must be refused
// as unfinished.
TEST(VirtualBuddyImporter, RefusalsComeInOrder)
{
    TemporaryFolder folder;
    struct Case {
        std::string what;
        std::function<void(VirtualBuddyBundle&)> change;
        std::string text;
        // Cases that leave this out run as arm64, which gets them past the host check to the later
        // ones.
        CPUArch host = CPUArch::arm64;
    } cases[] = {
        { "unfinished before host", [](VirtualBuddyBundle& b) { b.installFinished = false; },
            "\u201CBuddy\u201D hasn't finished installing in VirtualBuddy.", CPUArch::x86_64 },
        { "Intel host", [](VirtualBuddyBundle& b) { b.installFinished = true; },
            "VirtualBuddy VMs need an Arm (arm64) computer.", CPUArch::x86_64 },
        { "capital Linux is macOS", [](VirtualBuddyBundle& b) { b.systemType = "Linux"; },
            "\u201CBuddy\u201D is missing its HardwareModel file." },
        { "outside boot disk",
            [](VirtualBuddyBundle& b) {
                b.devices = { device(D({ { "customImage", S("/x.img") } }), true) };
            },
            "\u201CBuddy\u201D starts from a disk outside its bundle, which can't be imported." },
        { "sparse image",
            [](VirtualBuddyBundle& b) {
                b.devices = { device(D({ { "managedImage", managed("Disk", 2) } }), true) };
            },
            "\u201CBuddy\u201D\u2019s disk is a sparse image, which Quillmoor can't use yet." },
        { "unknown image",
            [](VirtualBuddyBundle& b) {
                b.devices = { device(D({ { "managedImage", managed("Disk", 7) } }), true) };
            },
            "\u201CBuddy\u201D\u2019s disk is an unknown image type, which Quillmoor can't use yet." },
        { "ASIF",
            [](VirtualBuddyBundle& b) {
                // Planned without the fourth argument of makePlan; the macOS test below passes {
                // true } and has the same format accepted.
                b.devices = { device(D({ { "managedImage", managed("Disk", 3) } }), true) };
            },
            "\u201CBuddy\u201D\u2019s disk is an ASIF image, which only macOS 26 or later can read." },
        { "missing disk",
            [](VirtualBuddyBundle& b) {
                b.devices = { device(D({ { "managedImage", managed("Other", 0) } }), true) };
            },
            "\u201CBuddy\u201D\u2019s disk (Other.img) is missing." },
        { "disk above the bundle",
            [](VirtualBuddyBundle& b) {
                // This path leads back to the bundle's own Disk.img, which does exist. It must
                // still count as missing, because a name may not climb out of the bundle.
                b.devices = { device(D({ { "managedImage", managed("../Buddy.vbvm/Disk", 0) } }), true) };
            },
            "\u201CBuddy\u201D\u2019s disk (../Buddy.vbvm/Disk.img) is missing." },
    };
    for (auto& c : cases) {
        VirtualBuddyBundle bundle;
        c.change(bundle);
        auto path = bundle.write(folder.path());
        EXPECT_EQ(refusal([&] { VMImporter::makePlan(path, c.host, created); }), c.text) << c.what;
    }
    VirtualBuddyBundle missing;
    // The file is deleted after a complete write, so the settings are the only thing the bundle
    // lacks.
    fs::remove(missing.write(folder.path()) / ".vbdata" / "Config.plist");
    EXPECT_EQ(refusal([&] { VMImporter::makePlan(folder.path() / "Buddy.vbvm", CPUArch::arm64, created); }),
        "\u201CBuddy\u201D is missing its settings (Config.plist).");
}

TEST(VirtualBuddyImporter, ADiskOutsideTheBundleIsRefusedWhilePlanning)
{
    TemporaryFolder folder;
    // A real image of the usual size, so that a refusal can't come from a missing or empty target.
    auto outside = makeRawSeed(folder.path() / "Elsewhere" / "Disk.img", 5 << 20);
    for (std::string form : { "absolute", "dots", "link" }) {
        SCOPED_TRACE(form);
        VirtualBuddyBundle bundle;
        // Both outside names leave off ".img", which the importer adds: "../Elsewhere/Disk" then
        // leads to the existing Elsewhere/Disk.img.
        auto name = form == "absolute" ? (outside.parent_path() / "Disk").string()
            : form == "dots"           ? std::string("../Elsewhere/Disk")
                                       : std::string("Disk");
        bundle.devices = { device(D({ { "managedImage", managed(name, 0) } }), true) };
        auto path = bundle.write(folder.path());
        // The bundle is written with a real Disk.img first. It has to go before the link is made,
        // since create_symlink fails on an existing path.
        if (form == "link") {
            fs::remove(path / "Disk.img");
            fs::create_symlink(outside, path / "Disk.img");
        }
        // Any refusal will do; the three forms needn't share one text.
        EXPECT_NE(refusal([&] { VMImporter::makePlan(path, CPUArch::arm64, created); }), "(no refusal)");
    }
}

TEST(VirtualBuddyImporter, MacOSAndASIFDisks)
{
    TemporaryFolder folder;
    VirtualBuddyBundle bundle;
    bundle.systemType = "mac";
    bundle.hidden = false;
    bundle.devices = { device(D({ { "managedImage", managed("Disk", 3) } }), true) };
    auto path = bundle.write(folder.path());
    // Leaves Disk.asif as the only file that can serve as the boot disk.
    fs::remove(path / "Disk.img");
    writeText(path / "Disk.asif", "shdw");
    for (auto name : { "HardwareModel", "MachineIdentifier", "AuxiliaryStorage" })
        writeText(path / name, name);
    auto plan = VMImporter::makePlan(path, CPUArch::arm64, created, { true });
    EXPECT_EQ(plan.config.spec.guest, GuestOS::macOS);
    // The bundle has Rosetta sharing turned on, but a macOS guest doesn't take it over.
    EXPECT_FALSE(plan.config.rosetta);
    // An ASIF disk is listed as a conversion instead of a copy, with the same destination as a raw
    // one.
    EXPECT_EQ(plan.conversions,
        (std::vector<VMImportPlan::Conversion> {
            { path / "Disk.asif", ForeignDiskFormat::asif, VMBundle::File::disk } }));
    // Stops the test on a wrong count, before index 2 is read.
    ASSERT_EQ(plan.copies.size(), 3u);
    EXPECT_EQ(plan.copies[2].destination, VMBundle::File::auxiliaryStorage);

    // Less than one MB of memory would give a VM that can't start: such sizes get the default.
    for (int64_t bytes : { int64_t(0), int64_t(1000) }) {
        bundle.memorySize = bytes;
        // Writing again empties the bundle folder, so the ASIF disk and the three Mac files have
        // to be put back each time.
        path = bundle.write(folder.path());
        writeText(path / "Disk.asif", "shdw");
        for (auto name : { "HardwareModel", "MachineIdentifier", "AuxiliaryStorage" })
            writeText(path / name, name);
        EXPECT_EQ(VMImporter::makePlan(path, CPUArch::arm64, created, { true }).config.spec.memoryMB, 8192) << bytes;
    }
}
