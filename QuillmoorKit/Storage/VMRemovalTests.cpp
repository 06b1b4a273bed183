#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Bundles/BundleStaging.h"
#include "QuillmoorKit/Bundles/FreedesktopTrash.h"
#include "QuillmoorKit/Rules/VMFormat.h"
#include "QuillmoorKit/Storage/StorageTestSupport.h"
#include "QuillmoorKit/Storage/VMRemoval.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    namespace fs = std::filesystem;
    using namespace StorageTestSupport;

    struct Removal : LibraryFixture {
        std::vector<fs::path> removed;

        VMRemoval::RemoveItem remover()
        {
            return [this](const fs::path& url) {
                removed.push_back(url);
                fs::remove_all(url);
            };
        }
        static std::optional<fs::path> noTrash(const fs::path&) { throw std::runtime_error("no Trash here"); }

        VMRemovalPlan plan() { return VMRemovalPlan::build(bundle, alpha, {}, places, probe); }
    };

    TEST_F(Removal, RefusalsTouchNothing)
    {
        auto other = VMBundle(BundleTestSupport::package(library, "Alpha.vm", alpha));
        auto wrong = plan();
        wrong.bundle = other;
        try {
            VMRemoval::perform(wrong, VMRemovalMode::permanent, true, noTrash, remover());
            FAIL();
        } catch (const VMRemovalError& error) {
            EXPECT_EQ(error.kind(), VMRemovalError::Kind::notABundle);
            EXPECT_STREQ(error.what(),
                "\u201C"
                "Alpha.vm\u201D isn't a Quillmoor VM.");
        }
        auto upper = VMBundle(BundleTestSupport::package(library, "Upper.QuillMoor", alpha));
        auto casePlan = plan();
        casePlan.bundle = upper;
        VMRemoval::perform(casePlan, VMRemovalMode::permanent, false, noTrash, remover());
        EXPECT_FALSE(fs::exists(upper.url()));

        auto used = plan();
        used.dependents = { { "Beta", VMDependency::Kind::drive, "Disk.img" } };
        try {
            VMRemoval::perform(used, VMRemovalMode::permanent, true, noTrash, remover());
            FAIL();
        } catch (const VMRemovalError& error) {
            EXPECT_EQ(error.kind(), VMRemovalError::Kind::inUse);
            EXPECT_EQ(error.text(), *used.dependentsMessage());
        }
        EXPECT_TRUE(fs::exists(bundle.config()));
        EXPECT_TRUE(fs::exists(other.config()));
    }

    TEST_F(Removal, RechecksOtherVMsAtTheLastMoment)
    {
        writeFile(places.imageCache / "os.iso");
        ImageCacheIndex index;
        index.recordUse(alpha.id, places.imageCache / "os.iso", std::nullopt, std::nullopt);
        index.save(ImageCache { places.imageCache });
        auto planned = plan();
        ASSERT_EQ(planned.installers.size(), 1u);

        // After the prompt another VM attached the installer, and a third took up the disk.
        auto beta = BundleTestSupport::config("Beta");
        beta.installerMedia = AttachedMedia { (places.imageCache / "os.iso").string(), true };
        std::vector<VMNeighbor> now { { VMBundle(library / "Beta.quillmoor"), beta } };
        VMRemoval::perform(planned, VMRemovalMode::permanent, true, noTrash, remover(), now);
        EXPECT_TRUE(fs::exists(places.imageCache / "os.iso"));

        auto gamma = BundleTestSupport::config("Gamma");
        auto again = VMBundle(BundleTestSupport::package(library, "Alpha.quillmoor", alpha));
        gamma.setDrives({ externalDrive(again.config()) });
        now.push_back({ VMBundle(library / "Gamma.quillmoor"), gamma });
        EXPECT_THROW(
            VMRemoval::perform(plan(), VMRemovalMode::permanent, true, noTrash, remover(), now), VMRemovalError);
        EXPECT_TRUE(fs::exists(again.config()));
    }

    TEST_F(Removal, PermanentDeleteFreesThePackageLeftoversAndInstallers)
    {
        writeFile(bundle.disk(), std::string(2'000'000, 'x'));
        auto working = library / (".Alpha.quillmoor.restore-" + UUID::random().text());
        writeFile(working / "Disk.img", std::string(1'000'000, 'y'));
        writeFile(places.imageCache / "os.iso", std::string(10'000, 'z'));
        writeFile(places.imageCache / "kept.iso");
        ImageCacheIndex index;
        index.recordUse(alpha.id, places.imageCache / "os.iso", std::nullopt, std::nullopt);
        index.recordUse(UUID::random(), places.imageCache / "kept.iso", std::nullopt, std::nullopt);
        index.records["gone.iso"] = {};
        index.save(ImageCache { places.imageCache });

        auto planned = plan();
        auto result = VMRemoval::perform(planned, VMRemovalMode::permanent, true, noTrash, remover());
        ASSERT_FALSE(removed.empty());
        EXPECT_TRUE(removed[0].filename().string().starts_with(".Alpha.quillmoor.deleting-"));
        EXPECT_FALSE(fs::exists(bundle.url()));
        EXPECT_FALSE(fs::exists(working));
        EXPECT_FALSE(fs::exists(places.imageCache / "os.iso"));
        EXPECT_EQ(result.removedPaths, (std::vector<std::string> { bundle.url(), places.imageCache / "os.iso" }));
        EXPECT_EQ(result.freedNowBytes, planned.freedBytes(true));
        EXPECT_EQ(result.inTrashBytes, 0);
        EXPECT_TRUE(result.failures.empty());
        auto after = ImageCacheIndex::load(ImageCache { places.imageCache });
        EXPECT_EQ(after.records.size(), 1u);
        EXPECT_TRUE(after.records.count("kept.iso"));
        EXPECT_EQ(result.summary(), "Deleted \u2014 freed " + VMFormat::bytes(result.freedNowBytes));
    }

    TEST_F(Removal, AFailedDeleteKeepsThePackageOrLeavesItForTheSweep)
    {
        writeFile(bundle.disk());
        writeFile(bundle.url() / "NVRAM");
        auto working = library / (".Alpha.quillmoor.moving-" + UUID::random().text());
        fs::create_directories(working);
        auto planned = plan();

        // Nothing deleted: the package is back under its own name, the leftovers untouched.
        auto refuses = [](const fs::path&) { throw FileError("remove", "x", EACCES); };
        EXPECT_THROW(VMRemoval::perform(planned, VMRemovalMode::permanent, false, noTrash, refuses), FileError);
        EXPECT_TRUE(fs::exists(bundle.disk()));
        EXPECT_TRUE(fs::exists(working));

        // Half deleted: it must not pose as an intact VM.
        std::optional<fs::path> staged;
        auto halfway = [&](const fs::path& url) {
            staged = url;
            fs::remove(url / "Disk.img");
            throw FileError("remove", url, EIO);
        };
        EXPECT_THROW(VMRemoval::perform(planned, VMRemovalMode::permanent, false, noTrash, halfway), FileError);
        EXPECT_FALSE(fs::exists(bundle.url()));
        ASSERT_TRUE(staged);
        EXPECT_TRUE(fs::exists(*staged / "NVRAM"));
        EXPECT_TRUE(BundleStaging::isStagingName(staged->filename().string()));
    }

    TEST_F(Removal, OnlyAllowedFoldersLoseFiles)
    {
        auto outside = folder.path() / "Elsewhere/keep.bin";
        writeFile(outside);
        writeFile(places.engineRuns / "run.json");
        writeFile(folder.path() / "Caches/Images-other/x.iso");
        auto planned = plan();
        planned.leftovers = { { VMLeftover::Kind::engineRunRecord, { places.engineRuns / "run.json" }, 100 },
            { VMLeftover::Kind::workingFolder, { outside }, 5'000 },
            { VMLeftover::Kind::unfinishedDownload, { places.imageCache / "stuck.download" }, 7 } };
        planned.installers = { { { folder.path() / "Caches/Images-other/x.iso", 50, std::nullopt }, "x" } };
        auto remove = [&](const fs::path& url) {
            if (url.filename() == "stuck.download")
                throw FileError("remove", url, EBUSY);
            fs::remove_all(url);
        };
        auto result = VMRemoval::perform(planned, VMRemovalMode::permanent, true, noTrash, remove);
        EXPECT_TRUE(fs::exists(outside));
        EXPECT_TRUE(fs::exists(folder.path() / "Caches/Images-other/x.iso"));
        EXPECT_FALSE(fs::exists(places.engineRuns / "run.json"));
        EXPECT_EQ(result.failures, std::vector<std::string> { "stuck.download" });
        EXPECT_EQ(result.freedNowBytes, planned.bundleBytes() + 100);
        // Emptied support folders go; "Index.json" is never made.
        EXPECT_FALSE(fs::exists(places.engineRuns));
        EXPECT_FALSE(fs::exists(ImageCacheIndex::url(places.imageCache)));
    }

    TEST_F(Removal, ADamagedIndexIsLeftAlone)
    {
        writeFile(ImageCacheIndex::url(places.imageCache), "{ not json");
        VMRemoval::perform(plan(), VMRemovalMode::permanent, true, noTrash, remover());
        EXPECT_EQ(FileIO::read(ImageCacheIndex::url(places.imageCache)), "{ not json");
    }

    TEST_F(Removal, ToTheFreedesktopTrash)
    {
        std::optional<ScopedDataHome> home(folder.path() / "data");
        writeFile(bundle.disk(), std::string(3'000'000, 'x'));
        auto planned = plan();
        planned.leftovers = { { VMLeftover::Kind::unfinishedDownload, {}, 999'999 } };
        auto result = VMRemoval::perform(
            planned, VMRemovalMode::trash, false,
            [](const fs::path& url) { return FreedesktopTrash::moveToTrash(url); }, remover());
        home.reset();

        ASSERT_TRUE(result.trashedURL);
        EXPECT_TRUE(fs::exists(*result.trashedURL / "Disk.img"));
        EXPECT_EQ(*result.trashedURL, folder.path() / "data/Trash/files/Alpha.quillmoor");
        EXPECT_EQ(result.removedPaths, std::vector<std::string> { bundle.url() });
        EXPECT_EQ(result.inTrashBytes, planned.bundleBytes());
        EXPECT_EQ(result.freedNowBytes, 999'999);
        EXPECT_EQ(result.summary(),
            "Moved to Trash \u2014 " + VMFormat::bytes(planned.bundleBytes())
                + " will be freed when you empty the Trash");
        result.freedNowBytes = 1'000'000;
        result.mayShareBlocks = true;
        EXPECT_EQ(result.summary(),
            "Moved to Trash \u2014 up to " + VMFormat::bytes(planned.bundleBytes())
                + " will be freed when you empty the Trash (1 MB freed now)");
        EXPECT_EQ(result.headline("Alpha"),
            "Moved \u201C"
            "Alpha\u201D to the Trash \u2014 up to "
                + VMFormat::bytes(planned.bundleBytes()) + " will be freed when you empty the Trash.");
    }

}
}
