#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Engine/QEMURunRecord.h"
#include "QuillmoorKit/Storage/StorageTestSupport.h"
#include "QuillmoorKit/Storage/VMRemovalPlan.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    namespace fs = std::filesystem;
    using namespace StorageTestSupport;

    VMRemovalPlan textPlan(int64_t disk, std::vector<int64_t> leftovers, std::vector<int64_t> installers, bool shares)
    {
        VMRemovalPlan plan { VMBundle("/lib/Alpha.quillmoor"), std::nullopt, "Alpha", {}, {}, {},
            VMRemovalLocations("/c/D", "/s/E", "/c/I"), {} };
        plan.usage.diskAllocated = disk;
        plan.usage.mayShareBlocks = shares;
        for (auto bytes : leftovers)
            plan.leftovers.push_back({ VMLeftover::Kind::workingFolder, {}, bytes });
        for (auto bytes : installers)
            plan.installers.push_back({ { "/c/I/x.iso", bytes, std::nullopt }, "x" });
        return plan;
    }

    TEST(VMRemovalPlanTexts, SizesAndBreakdowns)
    {
        struct Case {
            VMRemovalPlan plan;
            bool installers;
            std::string freed, breakdown;
        } cases[] = {
            { textPlan(12'300'000'000, {}, {}, false), true, "12.3 GB", "12.3 GB" },
            { textPlan(1'000'000'000, { 999'999 }, {}, false), false, "1 GB", "1 GB" },
            { textPlan(1'000'000'000, { 1'000'000 }, {}, false), false, "1 GB", "1 GB: VM 1 GB + leftovers 1 MB" },
            { textPlan(1'000'000'000, {}, { 2'000'000'000 }, false), false, "1 GB", "1 GB" },
            { textPlan(1'000'000'000, {}, { 2'000'000'000 }, true), true, "up to 3 GB",
                "up to 3 GB: VM 1 GB + installer 2 GB" },
            { textPlan(12'300'000'000, { 1'000'000'000 }, { 4'000'000'000, 4'100'000'000 }, true), true,
                "up to 21.4 GB", "up to 21.4 GB: VM 12.3 GB + installers 8.1 GB + leftovers 1 GB" },
        };
        for (auto& c : cases) {
            EXPECT_EQ(c.plan.freedSizeText(c.installers), c.freed);
            EXPECT_EQ(c.plan.breakdownText(c.installers), c.breakdown);
            EXPECT_EQ(c.plan.sharingNote().has_value(), c.plan.mayShareBlocks());
        }
    }

    TEST(VMRemovalPlanTexts, LeftoversSentenceAndIdentity)
    {
        EXPECT_EQ(textPlan(1, {}, {}, false).leftoversSentence(), std::nullopt);
        EXPECT_EQ(textPlan(1, { 10 }, {}, false).leftoversSentence(),
            "Also deletes 1 leftover item Quillmoor kept outside the VM for it.");
        EXPECT_EQ(textPlan(1, { 1'000'000, 500'000, 500'000 }, {}, false).leftoversSentence(),
            "Also deletes 3 leftover items Quillmoor kept outside the VM for it (2 MB).");
        EXPECT_EQ((VMLeftover { VMLeftover::Kind::unfinishedDownload, {}, 0 }.id()), "unfinishedDownload");
        EXPECT_EQ((VMLeftover { VMLeftover::Kind::workingFolder, { "/a/b", "/c" }, 0 }.id()), "/a/b");
        EXPECT_EQ(fromString<VMLeftover::Kind>("engineRunRecord"), VMLeftover::Kind::engineRunRecord);
        EXPECT_EQ(fromString<VMLeftover::Kind>("other"), std::nullopt);

        auto standard = VMRemovalLocations::standard();
        EXPECT_EQ(standard.shareRoot, standard.imageCache.parent_path() / "Share");
        EXPECT_EQ(standard.cacheRoot(), standard.imageCache.parent_path());
        EXPECT_EQ(standard.cleanupFolders().size(), 5u);
    }

    TEST(VMRemovalPlanTexts, DependentsMessage)
    {
        using Kind = VMDependency::Kind;
        EXPECT_EQ((VMDependency { "Beta", Kind::drive, "Drives/Data.img" }.sentence()),
            "\u201CBeta\u201D uses \u201CDrives/Data.img\u201D as a drive.");
        EXPECT_EQ((VMDependency { "Beta", Kind::disc, "disk.img" }.sentence()),
            "\u201CBeta\u201D uses \u201Cdisk.img\u201D as its CD/DVD.");
        EXPECT_EQ((VMDependency { "Beta", Kind::engineDisc, "Snapshots/1/Disk.img" }.sentence()),
            "\u201CBeta\u201D uses a snapshot's disk as an install disc.");
        EXPECT_EQ((VMDependency { "Beta", Kind::installSource, "Disk.qcow2" }.sentence()),
            "\u201CBeta\u201D is waiting to install from its disk.");

        auto plan = textPlan(1, {}, {}, false);
        EXPECT_FALSE(plan.hasDependents());
        EXPECT_EQ(plan.dependentsMessage(), std::nullopt);
        plan.dependents = { { "Beta", Kind::drive, "Disk.img" } };
        EXPECT_EQ(plan.dependentsMessage(),
            "Other VMs use files inside \u201C"
            "Alpha\u201D, so it can't be deleted yet. \u201C"
            "Beta\u201D uses its disk as a drive. Remove it from that VM first.");
        plan.dependents.push_back({ "Beta", Kind::disc, "Disk.img" });
        EXPECT_TRUE(plan.dependentsMessage()->ends_with(
            "\u201C"
            "Beta\u201D uses its disk as its CD/DVD. Remove them from those VMs first."));
    }

    struct PlanBuilding : LibraryFixture {
        VMNeighbor neighbor(const std::string& name, std::function<void(VMConfig&)> change = {})
        {
            auto config = BundleTestSupport::config(name);
            if (change)
                change(config);
            return { VMBundle(BundleTestSupport::package(library, name + ".quillmoor", config)), config };
        }
    };

    TEST_F(PlanBuilding, DependentsFollowLinksAndStopAtThePackage)
    {
        writeFile(bundle.disk());
        writeFile(library / "Alpha.quillmoor-old/Disk.img");
        fs::create_symlink(bundle.disk(), folder.path() / "link.img");
        auto beta = neighbor("Beta", [&](VMConfig& config) {
            config.setDrives({ externalDrive(folder.path() / "link.img"), externalDrive(bundle.url()),
                externalDrive(library / "Alpha.quillmoor-old/Disk.img"), externalDrive(bundle.disk()) });
            config.installerMedia = AttachedMedia { bundle.disk().string(), true };
        });
        // No readable configuration: known only through its engine settings, by folder name.
        auto gamma = VMNeighbor { VMBundle(library / "Gamma.quillmoor"), std::nullopt };
        writeFile(gamma.bundle.url() / "QEMU.json",
            R"({"installMedia": ")" + (bundle.url() / "Snapshots/S/Disk.img").string()
                + R"(", "driversMedia": "Disk.img"})");

        auto dependents = VMRemovalPlan::findDependents(bundle, { beta, gamma, { bundle, alpha } });
        using Kind = VMDependency::Kind;
        EXPECT_EQ(dependents,
            (std::vector<VMDependency> { { "Beta", Kind::disc, "Disk.img" }, { "Beta", Kind::drive, "Disk.img" },
                { "Gamma", Kind::engineDisc, "Snapshots/S/Disk.img" } }));
    }

    TEST_F(PlanBuilding, WorkingFoldersCopiesAndRunRecords)
    {
        auto id = UUID::random().text();
        for (auto name : { ".Alpha.quillmoor.deleting-" + id, ".Alpha.quillmoor.restore-" + id,
                 ".Alpha.quillmoor.new-" + id, ".Beta.quillmoor.moving-" + id })
            fs::create_directories(library / name);
        EXPECT_EQ(VMRemovalPlan::workingFolders(bundle),
            (std::vector<fs::path> {
                library / (".Alpha.quillmoor.deleting-" + id), library / (".Alpha.quillmoor.restore-" + id) }));

        BundleTestSupport::package(places.disposableRoot / "B", "Alpha.QUILLMOOR", alpha);
        BundleTestSupport::package(places.disposableRoot / "A", "Other.quillmoor", BundleTestSupport::config("Other"));
        writeFile(places.disposableRoot / "C/Alpha.quillmoor/Config.json", "{ damaged");
        EXPECT_EQ(
            VMRemovalPlan::disposableCopies(alpha.id, places), (std::vector<fs::path> { places.disposableRoot / "B" }));

        auto record = [&](const std::string& id, int32_t pid) {
            QEMURunRecord made { id, bundle.url().string() + "/", 1, std::nullopt, "another-instance",
                { { pid, "/usr/bin/qemu-system-x86_64", std::nullopt } }, {} };
            return QEMURunRecord::write(made, places.engineRuns);
        };
        auto ended = record("ended", 4001);
        record("running", 4002);
        probe.running[4002] = "/usr/bin/qemu-system-x86_64";
        EXPECT_EQ(VMRemovalPlan::engineRunRecords(bundle, places.engineRuns, probe), std::vector<fs::path> { ended });
    }

    TEST_F(PlanBuilding, DownloadsAndInstallersOnlyThisVMUses)
    {
        auto url = std::string("https://example.invalid/os.iso");
        InstallSource source;
        source.title = "OS";
        source.remoteURL = url;
        alpha.pendingInstall = PendingInstall { source, std::nullopt };
        writeFile(places.imageCache / "os.iso.download.json");
        EXPECT_EQ(VMRemovalPlan::unfinishedDownload(alpha, {}, places.imageCache)->urls,
            std::vector<fs::path> { places.imageCache / "os.iso.download.json" });
        auto sharing = BundleTestSupport::config("Beta");
        sharing.pendingInstall = alpha.pendingInstall;
        EXPECT_EQ(VMRemovalPlan::unfinishedDownload(alpha, { sharing }, places.imageCache), std::nullopt);

        // Installed from three images; another VM's drive points at one through a link.
        ImageCacheIndex index;
        for (auto name : { "a.iso", "b.iso", "c.iso" }) {
            writeFile(places.imageCache / name);
            index.recordUse(alpha.id, places.imageCache / name, std::nullopt, std::nullopt);
        }
        index.records["a.iso"].title = "Alpha OS";
        index.save(ImageCache { places.imageCache });
        fs::create_symlink(places.imageCache / "b.iso", folder.path() / "b-link.iso");
        auto other = BundleTestSupport::config("Beta");
        other.setDrives({ externalDrive(folder.path() / "b-link.iso") });
        auto protectedPaths = VMRemovalPlan::referencedPaths(bundle, other);
        auto candidates = VMRemovalPlan::installerCandidates(alpha, { other }, protectedPaths, places.imageCache);
        std::set<std::string> titles;
        for (auto& candidate : candidates)
            titles.insert(candidate.title);
        EXPECT_EQ(titles, (std::set<std::string> { "Alpha OS", "c.iso" }));

        index.records["c.iso"].usedBy.push_back(alpha.id);
        EXPECT_TRUE(removeReferences(index, alpha.id));
        EXPECT_TRUE(index.records["c.iso"].usedBy.empty());
        EXPECT_FALSE(removeReferences(index, alpha.id));
    }

    TEST_F(PlanBuilding, PlanOfAVMWithoutConfiguration)
    {
        writeFile(bundle.disk(), std::string(100'000, 'x'));
        fs::create_directories(library / (".Alpha.quillmoor.moving-" + UUID::random().text()));
        auto plan = VMRemovalPlan::build(bundle, std::nullopt, { { bundle, alpha } }, places, probe);
        EXPECT_EQ(plan.name, "Alpha");
        EXPECT_EQ(plan.vmID, std::nullopt);
        EXPECT_GT(plan.usage.diskAllocated, 0);
        ASSERT_EQ(plan.leftovers.size(), 1u);
        EXPECT_EQ(plan.leftovers[0].kind, VMLeftover::Kind::workingFolder);
        EXPECT_TRUE(plan.installers.empty());
        EXPECT_TRUE(plan.dependents.empty());
    }

}
}
