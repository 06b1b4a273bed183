/*
 * Runs whole deletions of a small VM through the library model and checks what is left on disk, in
 * the Trash ledger, in the preferences and in what the person was shown. The fixture keeps the
 * data home, the Trash, the ledger and the removal locations inside its own temporary folder. A
 * test first builds the library, then sets how the prompt is answered, then starts a deletion and
 * lets the queues run dry before it looks at any result. Failures and refusals are checked as
 * closely as successes, because they must leave the VM as it was.
 */
#include "QuillmoorKit/AppModel/AppModelFixture.h"
#include "QuillmoorKit/AppModel/VMDeletion.h"
#include "QuillmoorKit/Bundles/FreedesktopTrash.h"
#include "QuillmoorKit/Provisioning/GuestHostKeysTestSupport.h"
#include "QuillmoorKit/Storage/StorageTestSupport.h"

namespace qm::testing {
namespace {

    namespace fs = std::filesystem;

    // The members are built after the base fixture, so its folder already exists when the data
    // home is placed inside it. The deletion itself belongs to the model and can be reached only
    // once `makeLibrary` has made one.
    struct Deletion : AppModelFixture {
        StorageTestSupport::ScopedDataHome home { folder.path() / "data" };
        fs::path ledger = folder.path() / "data/Quillmoor/Trashed.json";
        // An identity that belongs to no VM here, planted beside Alpha's among the host keys, so a
        // test notices when a deletion disturbs either of them.
        std::string stranger = UUID::random().text();
        std::optional<GuestHostKeysTesting::Planted> knownHosts;
        std::vector<std::pair<std::string, int>> announced;
        int storageScans = 0;

        VMDeletion& deletion() { return model->deletion(); }

        // Writes Alpha to disk, builds the model over it and returns the listed item. `change`
        // runs before the bundle is written, so what it sets is what the model reads. The
        // environment can only be redirected after `makeModel`, since it is part of the model's
        // deletion; no deletion may start before that.
        std::shared_ptr<VMItem> makeLibrary(std::function<void(VMConfig&)> change = {})
        {
            auto alpha = config(GuestOS::linux, "Alpha");
            if (change)
                change(alpha);
            StorageTestSupport::writeFile(addBundle(alpha).disk(), std::string(2'000'000, 'x'));
            makeModel();
            deletion().environment.locations = StorageTestSupport::locations(folder.path());
            deletion().environment.ledgerURL = ledger;
            deletion().environment.trashFolder = FreedesktopTrash::homeTrash() / "files";
            knownHosts.emplace(folder.path() / "data", std::vector { Text::lowercased(alpha.id.text()), stranger });
            deletion().toast.announce = [this](const std::string& text, int priority) {
                announced.push_back({ text, priority });
            };
            // Counts how often the deletion asks for the storage figures to be read again.
            model->services.downloadsChanged = [this] { ++storageScans; };
            return item("Alpha");
        }
        // Makes the next prompts answer with these options at once. A test that wants to inspect
        // or cancel the prompt sets `prompter.deletePrompt` itself.
        void answerPrompt(DeleteOptions options)
        {
            prompter.deletePrompt = [options](const DeletePrompt&) { return std::optional(options); };
        }
        // Starts the deletion the way the user interface does and waits for all of it, the ledger
        // included.
        void deleteAndSettle(const std::shared_ptr<VMItem>& alpha)
        {
            deletion().confirmDelete(alpha);
            settle();
            // Ledger changes run on their own serial queue. An empty block passed through it
            // returns only after the changes queued earlier are done, so the file can be read
            // right after this.
            deletion().trashLedgerQueue().sync([] {});
        }
    };

    TEST_F(Deletion, ToTheTrashAndBackThroughTheLedger)
    {
        auto alpha = makeLibrary();
        auto bundle = alpha->bundle().url();
        auto id = alpha->id();
        // A preference kept under the VM's identity, planted so that its removal can be seen
        // below.
        preferences.setValue("vmWindow.fullScreen." + id.text(), true);
        answerPrompt({ .moveToTrash = true });
        deleteAndSettle(alpha);

        auto trashed = folder.path() / "data/Trash/files/Alpha.quillmoor";
        EXPECT_TRUE(fs::exists(trashed / "Disk.img"));
        EXPECT_FALSE(fs::exists(bundle));
        EXPECT_EQ(item("Alpha"), nullptr);
        EXPECT_EQ(preferences.value("vmWindow.fullScreen." + id.text()), std::nullopt);
        // Its host keys stay where ssh keeps them: put back, its disk is met under the same name.
        EXPECT_TRUE(knownHosts->untouched());
        // The activity entry has to be gone after success too, or the identity would stay busy.
        EXPECT_FALSE(activity.isBusy(id));
        EXPECT_EQ(windows.closed, std::vector<UUID> { id });
        ASSERT_EQ(announced.size(), 1u);
        EXPECT_TRUE(announced[0].first.starts_with("Moved to Trash \u2014 ")) << announced[0].first;
        EXPECT_EQ(announced[0].second, 90);
        EXPECT_EQ(deletion().toast.latest.get()->trashedURL, trashed);
        EXPECT_EQ(storageScans, 1);

        auto stored = TrashLedger::load(ledger);
        ASSERT_EQ(stored.entries.size(), 1u);
        EXPECT_EQ(stored.entries[0].name, "Alpha");
        EXPECT_EQ(stored.entries[0].originalPath, bundle.string());
        EXPECT_EQ(stored.entries[0].trashURL, trashed);
        // Two sources are merged here, the ledger and the listing of the Trash. One row, not two,
        // shows that both were recognised as the same package.
        auto rows = deletion().loadTrashRows();
        ASSERT_EQ(rows.rows.size(), 1u);
        EXPECT_EQ(rows.rows[0].presence, TrashPresence::present);
        EXPECT_EQ(rows.rows[0].entry.originalPath, bundle.string());

        // Put back from the Trash: the ledger lets go of it.
        fs::rename(trashed, bundle);
        // With nothing at the recorded Trash path any more, loading prunes the entry, and the next
        // line shows that the pruned ledger was also written back.
        EXPECT_TRUE(deletion().loadTrashRows().rows.empty());
        EXPECT_TRUE(TrashLedger::load(ledger).entries.empty());
    }

    TEST_F(Deletion, ALedgerItCantReadOrANewerOneIsLeftAlone)
    {
        auto alpha = makeLibrary();
        // A schema newer than this code knows, with a field it doesn't know. Writing the ledger
        // again would lose that field, so the test compares the whole text and not just the
        // entries.
        std::string newer = R"({"schemaVersion": 9, "entries": [], "future": true})";
        StorageTestSupport::writeFile(ledger, newer);
        answerPrompt({ .moveToTrash = true });
        deleteAndSettle(alpha);
        EXPECT_TRUE(fs::exists(folder.path() / "data/Trash/files/Alpha.quillmoor"));
        EXPECT_EQ(FileIO::read(ledger), newer);
        // The storage window still finds it by listing the Trash.
        auto rows = deletion().loadTrashRows();
        ASSERT_EQ(rows.rows.size(), 1u);
        EXPECT_EQ(rows.rows[0].entry.name, "Alpha");
        // Checked a second time because `loadTrashRows` prunes, which is another chance to write
        // the file.
        EXPECT_EQ(FileIO::read(ledger), newer);
    }

    TEST_F(Deletion, ForGoodWithTheInstallersOnlyItUsed)
    {
        auto images = folder.path() / "Caches/Images";
        auto alpha = makeLibrary([&](VMConfig& config) {
            config.installerMedia = AttachedMedia { (images / "os.iso").string(), true };
        });
        // Created after the library but before the deletion, which is soon enough: the removal
        // plan is made only when the deletion is asked for.
        StorageTestSupport::writeFile(images / "os.iso", std::string(10'000, 'i'));
        prompter.deletePrompt = [](const DeletePrompt& prompt) {
            EXPECT_EQ(prompt.optionRows().size(), 2u);
            // Default options stand for a person who changes nothing: the VM is removed for good
            // and, as checked below, its installer goes with it.
            return std::optional(DeleteOptions {});
        };
        auto bundle = alpha->bundle().url();
        deleteAndSettle(alpha);
        EXPECT_FALSE(fs::exists(bundle));
        EXPECT_TRUE(knownHosts->untouched());
        EXPECT_FALSE(fs::exists(images / "os.iso"));
        // A deletion for good records nothing, so the ledger isn't even created.
        EXPECT_FALSE(fs::exists(ledger));
        ASSERT_EQ(announced.size(), 1u);
        EXPECT_TRUE(announced[0].first.starts_with("Deleted \u2014 freed ")) << announced[0].first;
    }

    TEST_F(Deletion, RefusalsAndCancelsChangeNothing)
    {
        auto alpha = makeLibrary();
        auto beta = config(GuestOS::linux, "Beta");
        // Beta uses Alpha's disk by its path, so removing Alpha would break Beta. That has to stop
        // the deletion before any choice is offered.
        beta.setDrives({ StorageTestSupport::externalDrive(alpha->bundle().disk()) });
        addBundle(beta);
        reload();
        // Looked up again after the reload, so the test works with the item the model lists now.
        alpha = item("Alpha");

        deleteAndSettle(alpha);
        EXPECT_EQ(prompter.askedTitles(),
            std::vector<std::string> { "\u201C\u2068"
                                       "Alpha\u2069\u201D Is Used by Other VMs" });
        EXPECT_TRUE(fs::exists(alpha->bundle().disk()));

        fs::remove_all(item("Beta")->bundle().url());
        reload();
        alpha = item("Alpha");
        // An empty optional is the answer of a cancelled prompt, unlike default options, which
        // consent to the deletion.
        prompter.deletePrompt = [](const DeletePrompt&) { return std::optional<DeleteOptions>(); };
        deleteAndSettle(alpha);
        EXPECT_TRUE(fs::exists(alpha->bundle().disk()));
        EXPECT_TRUE(windows.closed.empty());

        activity.begin(alpha->id(), "Cloning\u2026", false);
        deletion().confirmDelete(alpha);
        // Both ways in are tried on the busy VM, yet one problem is expected: `confirmDelete`
        // explains its refusal and `requestDelete` stays silent.
        deletion().requestDelete(alpha);
        settle();
        EXPECT_EQ(prompter.problemTitles(), std::vector<std::string> { "Busy" });
        activity.end(alpha->id());

        model->start(alpha, false);
        ASSERT_TRUE(runUntil([&] { return alpha->runner()->state() == VMState::running; }));
        deletion().confirmDelete(alpha);
        deletion().requestDelete(alpha);
        settle();
        ASSERT_EQ(prompter.problems.size(), 2u);
        EXPECT_EQ(prompter.problems[1].problem.title(),
            "\u201C"
            "Alpha\u201D Is Running");
        EXPECT_EQ(prompter.problems[1].problem.message(), "Shut it down first, then delete it.");
        EXPECT_TRUE(fs::exists(alpha->bundle().disk()));
        EXPECT_TRUE(knownHosts->untouched());
        model->perform(VMAction::forceStop, alpha);
        settle();
    }

    TEST_F(Deletion, TheActivityIsRegisteredBeforeTheInstallAndWindowsAreTouched)
    {
        auto alpha = makeLibrary([](VMConfig& config) {
            InstallSource source;
            source.title = "OS";
            source.remoteURL = "https://example.invalid/os.iso";
            config.pendingInstall = PendingInstall { source, std::nullopt };
        });
        auto id = alpha->id();
        installs->setPaused(id, true);
        // Empty until the window closes, so a callback that never ran can't be mistaken for one
        // that saw false.
        std::optional<bool> busyWhileClosing, pausedWhileClosing;
        windows.whileClosing = [&](const UUID&) {
            busyWhileClosing = activity.isBusy(id);
            pausedWhileClosing = installs->isPaused(id);
        };
        // Makes the removal fail at its last step, after the install and the windows were dealt
        // with, so the test sees whether they are restored.
        deletion().environment.removeItem = [](const fs::path& url) { throw FileError("remove", url, EACCES); };
        answerPrompt({});
        deleteAndSettle(alpha);

        EXPECT_EQ(busyWhileClosing, true);
        // The removal failed: the paused download is as it was, and the VM stays.
        EXPECT_TRUE(installs->isPaused(id));
        EXPECT_TRUE(fs::exists(alpha->bundle().disk()));
        EXPECT_FALSE(activity.isBusy(id));
        EXPECT_EQ(prompter.problemTitles(),
            std::vector<std::string> { "Couldn't Delete \u201C\u2068"
                                       "Alpha\u2069\u201D" });
        EXPECT_NE(item("Alpha"), nullptr);
    }

    // Asked for without a prompt, to the Trash: the package goes there whole, with its ledger record.
    TEST_F(Deletion, ARequestedDeleteToTheTrashIsRecordedInTheLedger)
    {
        auto alpha = makeLibrary();
        auto bundle = alpha->bundle().url();
        // A folder inside the package, there to show that the package is moved as a whole.
        fs::create_directories(bundle / "Snapshots" / UUID::random().text());
        deletion().requestDelete(alpha, VMRemovalMode::trash);
        settle();
        deletion().trashLedgerQueue().sync([] {});
        auto trashed = folder.path() / "data/Trash/files/Alpha.quillmoor";
        EXPECT_FALSE(fs::exists(bundle));
        EXPECT_TRUE(fs::exists(trashed / "Snapshots"));
        EXPECT_EQ(item("Alpha"), nullptr);
        EXPECT_TRUE(prompter.asked.empty()) << "no prompt on this way in";
        auto stored = TrashLedger::load(ledger);
        ASSERT_EQ(stored.entries.size(), 1u);
        EXPECT_EQ(stored.entries[0].originalPath, bundle.string());
        EXPECT_EQ(stored.entries[0].trashURL, trashed);
    }

    TEST_F(Deletion, AVMWhoseConfigurationCantBeReadCanBeDeleted)
    {
        auto alpha = makeLibrary();
        // The item stays listed without a configuration, so the deletion has to manage with its
        // bundle and identity alone.
        StorageTestSupport::writeFile(alpha->bundle().config(), "{ damaged");
        reload();
        alpha = item("Alpha");
        ASSERT_NE(alpha, nullptr);
        EXPECT_FALSE(alpha->config());
        auto bundle = alpha->bundle().url();
        deletion().requestDelete(alpha);
        settle();
        EXPECT_FALSE(fs::exists(bundle));
        EXPECT_EQ(item("Alpha"), nullptr);
        EXPECT_TRUE(prompter.asked.empty()) << "no prompt on this way in";
    }

}
}
