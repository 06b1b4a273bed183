/*
 * Runs the storage model and the leftover clean-up against real files under the fixture's folder.
 * Both fixtures put bundles and other files on disk, build the model and then point its paths at
 * that folder. Scans, deletions and clean-ups finish later, so a check made before settle() sees
 * the work in flight and one made after it sees the outcome. Ledger changes go through a queue of
 * their own, which the tests drain before they depend on the ledger file.
 */
#include "QuillmoorKit/AppModel/AppModelFixture.h"
#include "QuillmoorKit/AppModel/LeftoverCleanupModel.h"
#include "QuillmoorKit/AppModel/StorageModel.h"
#include "QuillmoorKit/AppModel/VMDeletion.h"
#include "QuillmoorKit/Bundles/FreedesktopTrash.h"
#include "QuillmoorKit/Rules/VMFormat.h"
#include "QuillmoorKit/Storage/StorageTestSupport.h"

namespace qm::testing {
namespace {

    namespace fs = std::filesystem;
    using StorageTestSupport::writeFile;

    // The data home is redirected first, so FreedesktopTrash moves packages below "data/Trash".
    // The ledger and trash paths must name the same places, or the model would look where nothing
    // was moved.
    struct Storage : AppModelFixture {
        StorageTestSupport::ScopedDataHome home { folder.path() / "data" };
        fs::path ledger = folder.path() / "data/Quillmoor/Trashed.json";
        fs::path trash = folder.path() / "data/Trash/files";
        std::shared_ptr<StorageModel> storage;

        void makeLibrary()
        {
            auto alpha = config(GuestOS::linux, "Alpha");
            // Three million bytes make Alpha the largest VM, which the order of the sorted entries
            // relies on.
            writeFile(addBundle(alpha).disk(), std::string(3'000'000, 'a'));
            addBundle(config(GuestOS::linux, "Beta"));
            // A package whose configuration can't be read is listed under its file name.
            writeFile(libraryFolder() / "Damaged.quillmoor/Config.json", "{ damaged");
            makeModel();
            model->deletion().environment.ledgerURL = ledger;
            model->deletion().environment.trashFolder = trash;
            storage = StorageModel::make(model);
            storage->imageCache = cache.root;
        }

        // A VM moved to the Trash the way the desktop does it, with its ledger entry.
        TrashedVM trashVM(const std::string& name)
        {
            auto package = addBundle(config(GuestOS::linux, name), folder.path() / (name + ".quillmoor"));
            writeFile(package.disk(), std::string(1'500'000, 't'));
            auto url = FreedesktopTrash::moveToTrash(package.url());
            TrashedVM entry { name, url, package.url().string(), 1'500'000, time.date };
            model->deletion().recordTrashedVM(entry);
            // An empty block run synchronously returns once the work queued before it is done, so
            // the entry is recorded when the test goes on.
            model->deletion().trashLedgerQueue().sync([] {});
            return entry;
        }

        void scanAndSettle()
        {
            storage->scan();
            settle();
        }
    };

    // The first call starts a scan, the second records a request, and the third and fourth find it
    // already recorded: one running scan plus one more gives two finished.
    TEST_F(Storage, ScansFoldIntoOneMore)
    {
        makeLibrary();
        writeFile(cache.root / "os.iso", std::string(200'000, 'i'));
        trashVM("Gamma");
        for (int i = 0; i < 4; ++i)
            storage->scan();
        // Checked before settle(), while the first scan is still in flight.
        EXPECT_TRUE(storage->isScanning.get());
        EXPECT_TRUE(storage->rescanRequested());
        settle();
        EXPECT_EQ(storage->finishedScans(), 2);
        EXPECT_FALSE(storage->isScanning.get());

        auto& overview = *storage->overview.get();
        std::vector<std::string> names;
        for (auto& entry : overview.sortedEntries())
            names.push_back(entry.name);
        // Alpha, Beta and the damaged package. Gamma was moved to the Trash, so it appears among
        // the trashed rows instead.
        ASSERT_EQ(names.size(), 3u);
        EXPECT_EQ(names.front(), "Alpha");
        EXPECT_NE(std::find(names.begin(), names.end(), "Damaged"), names.end());
        // A lower bound, as space on disk needn't equal the file's 200,000 bytes.
        EXPECT_GE(overview.cacheBytes, 200'000);
        EXPECT_TRUE(overview.volume.totalBytes.has_value());
        ASSERT_EQ(storage->trashed.get().size(), 1u);
        EXPECT_EQ(storage->trashed.get()[0].entry.name, "Gamma");
        EXPECT_EQ(storage->trashed.get()[0].presence, TrashPresence::present);
        EXPECT_TRUE(storage->canListTrash.get());
    }

    TEST_F(Storage, TrashThatCantBeListedStillShowsTheLedger)
    {
        makeLibrary();
        trashVM("Gamma");
        // A folder that exists but can't be read, even by a superuser: a link that loops.
        auto looping = folder.path() / "looping";
        fs::create_symlink(looping, looping);
        model->deletion().environment.trashFolder = looping;
        scanAndSettle();
        EXPECT_FALSE(storage->canListTrash.get());
        ASSERT_EQ(storage->trashed.get().size(), 1u);
        EXPECT_EQ(storage->trashed.get()[0].entry.name, "Gamma");
        // Back on a readable folder the flag has to recover, which shows that each scan sets it
        // anew.
        model->deletion().environment.trashFolder = trash;
        scanAndSettle();
        EXPECT_TRUE(storage->canListTrash.get());
    }

    // Three attempts in turn: one without consent, one with consent for a package outside the
    // Trash, and one with consent for the real entry.
    TEST_F(Storage, DeletesFromTheTrashOnlyWhenAskedAndOnlyThere)
    {
        makeLibrary();
        auto gamma = trashVM("Gamma");
        auto title = "Delete \u201cGamma\u201d Permanently?";

        // No answer is prepared for this alert yet, and the package must survive it.
        storage->deletePermanently(gamma);
        settle();
        EXPECT_TRUE(fs::exists(gamma.trashURL));
        ASSERT_EQ(prompter.asked.size(), 1u);
        EXPECT_EQ(prompter.asked[0].alert.informativeText,
            "It's removed from the Trash and can't be recovered. " + VMFormat::bytes(1'500'000)
                + " is freed right away.");
        EXPECT_EQ(prompter.asked[0].alert.returnButton, 1u);

        // A ledger entry naming a VM outside the Trash never deletes it.
        auto outside = addBundle(config(GuestOS::linux, "Kept"), folder.path() / "Kept.quillmoor");
        // Button 0 is "Delete Permanently". Gamma's answer is prepared here but used only by the
        // last attempt below.
        prompter.answer(title, 0);
        prompter.answer("Delete \u201cKept\u201d Permanently?", 0);
        // The entry's Trash location is really a bundle elsewhere. Consent is given, so the
        // refusal has to come from the deletion itself.
        storage->deletePermanently({ "Kept", outside.url(), "", 10, time.date });
        settle();
        EXPECT_TRUE(fs::exists(outside.config()));
        EXPECT_EQ(prompter.problemTitles(), std::vector<std::string> { "Couldn't Delete \u201cKept\u201d" });
        // The text joins the reason that was thrown with the fixed advice the model appends.
        EXPECT_EQ(prompter.problems[0].problem.message(),
            "It isn't in the Trash. Empty the Trash in your file manager to free its space.");

        storage->deletePermanently(gamma);
        settle();
        // The ledger entry is forgotten through the queue, so it is drained before the file is
        // loaded.
        model->deletion().trashLedgerQueue().sync([] {});
        EXPECT_FALSE(fs::exists(gamma.trashURL));
        // The Trash keeps a package under "files" and its record under "info"; both have to go.
        EXPECT_FALSE(fs::exists(folder.path() / "data/Trash/info/Gamma.quillmoor.trashinfo"));
        EXPECT_TRUE(TrashLedger::load(ledger).entries.empty());
        // The amount is the size recorded in the entry, 1,500,000 bytes, not a new measurement.
        EXPECT_EQ(model->deletion().toast.latest.get()->text, "Deleted \u2014 freed " + VMFormat::bytes(1'500'000));
        EXPECT_TRUE(storage->trashed.get().empty());
    }

    // The callback set up below captures the fixture and counts how often the clean-up reports a
    // change in storage.
    struct Leftovers : AppModelFixture {
        std::shared_ptr<LeftoverCleanupModel> leftovers;
        VMRemovalLocations places = StorageTestSupport::locations(folder.path());
        int storageChanges = 0;

        void makeLeftovers()
        {
            makeModel();
            leftovers = LeftoverCleanupModel::make(model);
            leftovers->locations = places;
            leftovers->probe = std::make_shared<StorageTestSupport::FakeProbe>();
            leftovers->storageChanged = [this] { ++storageChanges; };
        }
    };

    TEST_F(Leftovers, CleansWhatTheReportShowedThenLooksAgain)
    {
        auto alpha = config(GuestOS::linux, "Alpha");
        addBundle(alpha);
        // An identifier with no bundle behind it, so settings naming it are leftovers. Alpha gets
        // the same kind of key to show that a living VM's settings stay.
        auto goneID = UUID::random();
        preferences.setValue("vmWindow.fullScreen." + goneID.text(), true);
        preferences.setValue("vmWindow.fullScreen." + alpha.id.text(), true);
        preferences.setValue("downloads.paused", Json::array({ goneID.text() }));
        writeFile(places.imageCache / "old.iso", std::string(600'000, 'o'));
        // The space, apostrophe and double quotes in the name would expose a path that gets split
        // or quoted on its way to the deletion.
        writeFile(places.disposableRoot / "run/it's a \"copy\".quillmoor/Disk.img", std::string(500'000, 'd'));
        makeLeftovers();

        EXPECT_EQ(leftovers->cleanUpTitle(), "Clean Up");
        leftovers->scanIfNeeded();
        EXPECT_TRUE(leftovers->isScanning.get());
        // Asked for while the scan is still running, the clean-up must not start.
        leftovers->cleanUp();
        EXPECT_FALSE(leftovers->isCleaning.get());
        settle();
        ASSERT_TRUE(leftovers->report.get());
        // A copy, because the scan after the clean-up replaces the report while the checks below
        // still need the old figures.
        auto report = *leftovers->report.get();
        // The cached image and the disposable run. Their 600,000 and 500,000 bytes add up to
        // 1,100,000, which clears the bound checked below.
        EXPECT_EQ(report.items.size(), 2u);
        EXPECT_EQ(report.preferences.removedKeys, std::vector<std::string> { "vmWindow.fullScreen." + goneID.text() });
        // The full-screen key and the paused list. Only the first is removed as a whole key by
        // name, so removedKeys holds one while the count is two.
        EXPECT_EQ(report.settingsCount(), 2);
        EXPECT_GE(report.totalBytes(), 1'000'000);
        EXPECT_EQ(leftovers->cleanUpTitle(), "Clean Up " + VMFormat::bytes(report.totalBytes()));

        leftovers->cleanUp();
        EXPECT_TRUE(leftovers->isCleaning.get());
        EXPECT_EQ(leftovers->cleanUpTitle(), "Cleaning Up\u2026");
        // The reverse case: a scan asked for during a clean-up doesn't start.
        leftovers->scan();
        EXPECT_FALSE(leftovers->isScanning.get());
        settle();
        EXPECT_FALSE(fs::exists(places.imageCache / "old.iso"));
        EXPECT_FALSE(fs::exists(places.disposableRoot / "run"));
        EXPECT_EQ(preferences.value("vmWindow.fullScreen." + goneID.text()), std::nullopt);
        // The list held nothing but the gone identifier, so the key itself disappears and no empty
        // array stays behind.
        EXPECT_EQ(preferences.value("downloads.paused"), std::nullopt);
        EXPECT_TRUE(preferences.value("vmWindow.fullScreen." + alpha.id.text()).has_value());
        EXPECT_TRUE(fs::exists(libraryFolder() / "Alpha.quillmoor/Config.json"));
        EXPECT_EQ(leftovers->lastResult.get(), "Cleaned up \u2014 freed " + VMFormat::bytes(report.totalBytes()));
        EXPECT_EQ(model->deletion().toast.latest.get()->text, *leftovers->lastResult.get());
        EXPECT_EQ(storageChanges, 1);
        ASSERT_TRUE(leftovers->report.get());
        // No scan was requested after the clean-up, so this empty report comes from the one it ran
        // itself.
        EXPECT_TRUE(leftovers->report.get()->isEmpty());
        EXPECT_EQ(leftovers->report.get()->summary(), "Nothing to clean up.");
    }

}
}
