/*
 * Runs imports through a real model, with source bundles written to a temporary folder and a
 * prompter that records alerts and answers panels. A job runs as a task, so each test starts it
 * and calls settle() before looking at the library, the selection or the recorded alerts. The
 * conversion tests need qemu-img and are skipped without it. The folder search and the ASIF
 * conversion are tested without a model, the latter with small shell scripts in place of the
 * system's tools.
 */
#include "QuillmoorKit/AppModel/AppModelFixture.h"
#include "QuillmoorKit/AppModel/ForeignImports.h"
#include "QuillmoorKit/Importers/ImportTestSupport.h"
#include "QuillmoorKit/Importers/VMImporter.h"

using namespace qm;
using namespace qm::testing;
using namespace qm::importtest;
namespace fs = std::filesystem;

namespace {

const std::string supportedText = "Quillmoor can import VMs from UTM (.utm), VirtualBuddy (.vbvm), VMware Fusion "
                                  "(.vmwarevm) and Parallels Desktop (.pvm).";

// The source bundles live in their own subfolder, apart from the library folder, so
// libraryContents() shows only what was really added there.
struct ForeignImportJob : AppModelFixture {
    fs::path sources() const { return folder.path() / "Sources"; }

    // A Linux VirtualBuddy VM with a raw disk: imported by copying, without conversions.
    fs::path buddy(const std::string& name, std::optional<std::string> mac = "12:34:56:78:9A:BC")
    {
        auto bundle = sources() / (name + ".vbvm");
        // Without an address the network card is still written, only lacking its "macAddress" key;
        // this is how a test provokes the warning about a new MAC address.
        P cards = mac ? A({ D({ { "kind", I(1) }, { "macAddress", S(*mac) } }) }) : A({ D({ { "kind", I(1) } }) });
        // The memory size is in bytes: 4294967296 is 4 GiB.
        P hardware { "<dict><key>cpuCount</key>" + I(2).xml + "<key>memorySize</key>" + I(4294967296).xml
            + "<key>storageDevices</key>"
            + A({ D({ { "backing",
                          D({ { "managedImage",
                              D({ { "_0", D({ { "filename", S("Disk") }, { "format", I(0) } }) } }) } }) },
                    { "isBootVolume", B(true) } }) })
                  .xml
            + "<key>networkDevices</key>" + cards.xml + "</dict>" };
        writePlist(bundle / ".vbdata/Config.plist",
            P { "<dict><key>systemType</key>" + S("linux").xml + "<key>hardware</key>" + hardware.xml + "</dict>" });
        // 3 << 20 is 3 MiB, small enough to copy quickly.
        makeRawSeed(bundle / "Disk.img", 3 << 20);
        return bundle;
    }
    // A VMware VM whose disk is converted; `disk` names it in the settings.
    fs::path fusion(const std::string& name, const std::string& disk = "Disk.vmdk", uint64_t size = 8 << 20)
    {
        auto bundle = sources() / (name + ".vmwarevm");
        importtest::writeText(bundle / (name + ".vmx"),
            "displayName = \"" + name + "\"\nguestOS = \"arm-debian-64\"\nfirmware = \"efi\"\nnvme0:0.fileName = \""
                + disk + "\"\n");
        // A disk is made only for the default name. With any other name the settings point to a
        // file that the test has to provide, such as one outside the bundle.
        if (disk == "Disk.vmdk") {
            EXPECT_TRUE(makeDisk(bundle / "Disk.vmdk", "vmdk", size));
        }
        return bundle;
    }
    std::vector<std::string> libraryContents() const
    {
        std::vector<std::string> names;
        for (auto& entry : fs::directory_iterator(libraryFolder()))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no defined order, so the names are sorted to make comparisons
        // stable.
        std::sort(names.begin(), names.end());
        return names;
    }
};

}

TEST_F(ForeignImportJob, EachBundleIsHandledInTurnAndARefusalStopsNoOther)
{
    makeModel();
    auto outside = folder.path() / "host.img";
    makeRawSeed(outside, 1 << 20);
    fs::create_directories(sources() / "Plain Folder");
    auto escaping = buddy("Escape");
    fs::remove(escaping / "Disk.img");
    // The bundle's settings stay valid, but its disk is now a link to a host file. Importing it
    // would copy that file into a VM, so it must be refused.
    fs::create_symlink(outside, escaping / "Disk.img");
    // Settings that name a host file by absolute path or through "..".
    importtest::writeText(sources() / "Elsewhere" / "Disk.vmdk", "# Disk DescriptorFile\n");
    auto absolute = fusion("Absolute", (sources() / "Elsewhere" / "Disk.vmdk").string());
    auto dots = fusion("Dots", "../Elsewhere/Disk.vmdk");
    auto first = buddy("First");
    auto second = buddy("Second", std::nullopt);
    auto other = addBundle(config(GuestOS::linux, "Already Here"));
    reload();
    // Another VM is selected beforehand, so the check on the selection below proves that the
    // import moved it.
    model->setSelection(item("Already Here")->id());

    // Refused bundles come before, between and after "First", with "Second" at the very end, so an
    // import that stopped at a refusal would miss at least one of the two.
    auto job = ForeignImports::importForeignVMs(
        *model, { sources() / "Plain Folder", escaping, absolute, first, dots, sources() / "Gone.utm", second });
    settle();

    // The titles follow the order of the input. U+2068 and U+2069 are the Unicode isolates around
    // a name, which keep its writing direction from affecting the quotation marks.
    EXPECT_EQ(prompter.problemTitles(),
        (std::vector<std::string> { "Can't Import \u201C\u2068Plain Folder\u2069\u201D",
            "Can't Import \u201C\u2068Escape\u2069\u201D", "Can't Import \u201C\u2068Absolute\u2069\u201D",
            "Can't Import \u201C\u2068Dots\u2069\u201D", "Can't Import \u201C\u2068Gone\u2069\u201D" }));
    ASSERT_EQ(prompter.problems.size(), 5u);
    EXPECT_EQ(prompter.problems[0].problem.message(), supportedText);
    // The settings hold an absolute path, but the message names only its last part.
    EXPECT_EQ(prompter.problems[2].problem.message(),
        "\u201CAbsolute\u201D uses a file outside its bundle (Disk.vmdk), so it wasn't imported. Move the file into "
        "the bundle and import it again.");
    EXPECT_EQ(prompter.problems[4].problem.message(), "\u201CGone.utm\u201D isn't a VM bundle.");
    // The refused bundle never became an item, so the problem is tied to no VM.
    EXPECT_FALSE(prompter.problems[0].vm);
    // None of the five refusals left a folder behind.
    EXPECT_EQ(libraryContents(),
        (std::vector<std::string> { "Already Here.quillmoor", "First.quillmoor", "Second.quillmoor" }));
    // The last one imported is selected; each notice lists its plan's warnings, one a line.
    ASSERT_TRUE(item("Second"));
    EXPECT_EQ(model->selection(), item("Second")->id());
    EXPECT_EQ(prompter.askedTitles(),
        (std::vector<std::string> {
            "Imported \u201C\u2068First\u2069\u201D", "Imported \u201C\u2068Second\u2069\u201D" }));
    // "Second" was written without a MAC address, hence the third warning.
    EXPECT_EQ(prompter.asked[1].alert.informativeText,
        std::string(VMImporter::missingUEFIWarning) + "\n" + VMImporter::natWarning + "\n" + VMImporter::newMACWarning);
    EXPECT_FALSE(activity.importing());
}

TEST_F(ForeignImportJob, AConversionShowsProgressAndCancelsWithoutAWord)
{
    if (!qm::testing::hasTool("qemu-img"))
        GTEST_SKIP() << "qemu-img is not installed";
    makeModel();
    auto bundle = fusion("Converted");
    std::vector<std::optional<double>> fractions;
    std::vector<std::string> titles;
    // Each change of the activity is recorded while an import is shown, so the lists hold the
    // course of the import from first to last.
    auto watching = activity.observe([&] {
        if (activity.importing()) {
            titles.push_back(activity.importing()->title);
            fractions.push_back(activity.importing()->fraction);
        }
    });
    ForeignImports::importForeignVMs(*model, { bundle });
    settle();
    ASSERT_FALSE(titles.empty());
    EXPECT_EQ(titles.front(), "Importing \u201CConverted\u201D\u2026");
    // The entry appears before any progress has been reported, so its first fraction is empty.
    EXPECT_FALSE(fractions.front());
    // A finished conversion reports 10000 of 10000, which arrives as exactly 1.0.
    EXPECT_EQ(fractions.back(), 1.0);
    EXPECT_FALSE(activity.importing());
    ASSERT_TRUE(item("Converted"));
    EXPECT_EQ(model->selection(), item("Converted")->id());
    // The converted disk must hold the same data as the source when qemu-img reads both.
    EXPECT_TRUE(
        matchesQemuRaw(bundle / "Disk.vmdk", libraryFolder() / "Converted.quillmoor/Disk.img", folder.path(), "vmdk"));

    // Cancelled as soon as it shows: no alert, no entry, nothing left in the library.
    auto again = fusion("Cancelled");
    // Cancels from within the notification itself, at the first moment the entry is visible.
    auto cancelling = activity.observe([&] {
        if (activity.importing())
            activity.cancelImport();
    });
    // Drops what the first import asked.
    prompter.asked.clear();
    ForeignImports::importForeignVMs(*model, { again });
    settle();
    EXPECT_TRUE(prompter.problems.empty());
    EXPECT_FALSE(activity.importing());
    // Only the first import's bundle remains, so the cancelled one left no partial folder.
    EXPECT_EQ(libraryContents(), (std::vector<std::string> { "Converted.quillmoor" }));
}

TEST_F(ForeignImportJob, WithoutTheImportEntryAConversionRunsUnseen)
{
    if (!qm::testing::hasTool("qemu-img"))
        GTEST_SKIP() << "qemu-img is not installed";
    makeModel();
    auto bundle = fusion("Unseen");
    // The test takes the import entry first, so the job below can't get it and runs without a flag
    // or progress.
    auto held = activity.beginImport("Importing \u201COther\u201D\u2026");
    ForeignImports::importForeignVMs(*model, { bundle });
    settle();
    EXPECT_TRUE(item("Unseen"));
    ASSERT_TRUE(activity.importing());
    // The other import's title and empty fraction are untouched, which shows that the unseen job
    // neither wrote to the entry nor ended it.
    EXPECT_EQ(activity.importing()->title, "Importing \u201COther\u201D\u2026");
    EXPECT_FALSE(activity.importing()->fraction);
    // The entry belongs to the test, so the test has to end it.
    activity.endImport();
}

TEST_F(ForeignImportJob, ThePanelImportsWhatWasChosen)
{
    makeModel();
    auto bundle = buddy("Chosen");
    // No answer has been set, so the panel returns nothing, as when it is cancelled; only the
    // request is examined here.
    ForeignImports::showImportPanel(*model);
    ASSERT_EQ(prompter.openPanels.size(), 1u);
    auto& request = prompter.openPanels[0];
    EXPECT_EQ(request.title, "Import VMs");
    EXPECT_EQ(request.message, ForeignImports::panelMessage);
    EXPECT_EQ(request.typeName, "VM Bundles");
    EXPECT_EQ(request.fileExtensions, request.packageExtensions);
    EXPECT_EQ(request.prompt, "Import");
    EXPECT_TRUE(request.canChooseFiles && request.canChooseFolders && request.allowsMultipleSelection);
    EXPECT_EQ(request.packageExtensions, (std::vector<std::string> { "utm", "vbvm", "pvm", "macvm", "vmwarevm" }));
    EXPECT_TRUE(request.accepts(bundle));
    EXPECT_TRUE(request.accepts(sources()));
    // A bundle is recognised by its extension, whatever the case and even if the path doesn't
    // exist, while a missing plain folder below is refused.
    EXPECT_TRUE(request.accepts(sources() / "Missing.VMwareVM"));
    EXPECT_FALSE(request.accepts(bundle / "Disk.img"));
    EXPECT_FALSE(request.accepts(sources() / "Missing Folder"));
    settle();
    // The empty answer must not have started an import.
    EXPECT_FALSE(item("Chosen"));

    prompter.openPanelAnswer = { bundle };
    ForeignImports::showImportPanel(*model);
    settle();
    EXPECT_TRUE(item("Chosen"));
}

// The folders are created from the lowest priority to the highest, so each new one has to win over
// those already there.
TEST(ForeignImportFolders, TheFirstUsualFolderThatExistsWins)
{
    TemporaryFolder home;
    EXPECT_EQ(ForeignImports::wellKnownFolder(home.path()), std::nullopt);
    // This is a plain file, not a folder: the search only asks whether something exists at the
    // path.
    importtest::writeText(home.path() / "Virtual Machines.localized", "");
    EXPECT_EQ(ForeignImports::wellKnownFolder(home.path()), home.path() / "Virtual Machines.localized");
    fs::create_directories(home.path() / "Parallels");
    EXPECT_EQ(ForeignImports::wellKnownFolder(home.path()), home.path() / "Parallels");
    fs::create_directories(home.path() / "Library/Containers/com.utmapp.UTM/Data/Documents");
    EXPECT_EQ(
        ForeignImports::wellKnownFolder(home.path()), home.path() / "Library/Containers/com.utmapp.UTM/Data/Documents");
}

TEST(ASIFConversion, TheSecondToolStandsInAndBothFailingIsReported)
{
    TemporaryFolder folder;
    // Writes an executable shell script that plays one of the system's tools.
    auto tool = [&](const std::string& name, const std::string& body) {
        auto path = folder.path() / name;
        importtest::writeText(path, "#!/bin/sh\n" + body + "\n");
        fs::permissions(path, fs::perms::owner_all);
        return path;
    };
    auto source = folder.path() / "Disk.asif";
    importtest::writeText(source, "shdw");
    auto destination = folder.path() / "Disk.img";
    // An old file at the destination must be replaced, not mistaken for the tool's result.
    importtest::writeText(destination, "stale");
    // hdiutil convert <source> -format UDTO -o <output> -quiet
    auto hdiutil = tool("hdiutil", "head -c 1048576 /dev/zero > \"$6\"; printf converted >> \"$6\"");
    // The first tool doesn't exist, so the conversion has to fall back on the second.
    ForeignImports::convertASIFDisk(source, destination, { folder.path() / "missing-diskutil", hdiutil });
    // The script writes 1048576 zero bytes and then the nine letters of "converted", 1048585 in
    // all; making the disk sparse must not change its length.
    EXPECT_EQ(fs::file_size(destination), (1u << 20) + 9);
    // The intermediate file was renamed, not copied.
    EXPECT_FALSE(fs::exists(folder.path() / "Disk.img.cdr"));

    // The sixth argument is the output path in both command lines, so this one script can stand
    // for either tool. It writes some data before failing.
    auto failing = tool("diskutil", "printf partial > \"$6\"; exit 1");
    // In diskutil's command line the fifth argument is the source and the sixth the destination.
    auto diskutil = tool("diskutil-ok", "cp \"$5\" \"$6\"");
    fs::remove(destination);
    ForeignImports::convertASIFDisk(source, destination, { diskutil, failing });
    // The four bytes are the source's "shdw", so the first tool's result was used.
    EXPECT_EQ(qm::testing::readFile(destination).size(), 4u);

    fs::remove(destination);
    EXPECT_EQ(refusal([&] {
        ForeignImports::convertASIFDisk(source, destination, { failing, failing });
    }),
        ForeignImports::asifConversionFailure);
    // Both scripts wrote "partial" before they failed, and neither file may stay.
    EXPECT_FALSE(fs::exists(destination));
}
