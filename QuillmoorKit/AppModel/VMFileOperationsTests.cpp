/*
 * Runs the library's package work against real folders on disk: export, import, opening from
 * outside, moving, and the journal that a killed process leaves behind. A test lays out bundles,
 * makes the model, calls an operation and then lets `settle()` run the queue to its end, so checks
 * before that call see the work under way and checks after it see the outcome. Panels are answered
 * by a scripted prompter, which also keeps the problems shown. Deleting and revealing are recorded
 * instead of done, so a VM that was "deleted" is still listed and can be exported again. The
 * journal tests read the stored entries directly or write them by hand, as the next launch would
 * find them.
 */
#include "Platform/Core/FileIO.h"
#include "QuillmoorKit/AppModel/AppModelFixture.h"
#include "QuillmoorKit/AppModel/DisposableRuns.h"
#include "QuillmoorKit/AppModel/VMCopies.h"
#include "QuillmoorKit/AppModel/VMDeletion.h"
#include "QuillmoorKit/AppModel/VMFileOperations.h"
#include "QuillmoorKit/Runtime/EngineDriverFactory.h"
#include "QuillmoorKit/Runtime/VZDriver.h"
#include "QuillmoorKit/Snapshots/SnapshotStore.h"

#include <atomic>
#include <future>
#include <mutex>
#include <sys/stat.h>

namespace qm::testing {
namespace {

    namespace fs = std::filesystem;
    using namespace VMFileOperations;

    struct FileOperationsTest : AppModelFixture {
        // `deleted` and `deletedModes` grow together, so one index in both is one request. A test
        // that clears one between rounds has to clear the other as well.
        std::vector<std::shared_ptr<VMItem>> deleted;
        std::vector<VMRemovalMode> deletedModes;
        std::vector<std::vector<fs::path>> revealed;

        // The hooks belong to the model that `makeModel` has just made, so they are set after it.
        // A bundle that should be listed from the start has to be in the library folder before
        // this call; one added later is listed once `openFiles` is given its path.
        void makeOperationsModel()
        {
            makeModel();
            model->services.requestDelete = [&](const std::shared_ptr<VMItem>& item, VMRemovalMode mode) {
                deleted.push_back(item);
                deletedModes.push_back(mode);
            };
            model->services.revealInFileManager
                = [&](const std::vector<fs::path>& paths) { revealed.push_back(paths); };
        }
        // Opening the stream truncates the disk file, so its length is then exactly `bytes`: 3 <<
        // 20 is 3,145,728 bytes by default, and the tests that pass 1 << 16 get 65,536.
        void fillDisk(const VMBundle& bundle, size_t bytes = 3 << 20)
        {
            std::ofstream(bundle.disk(), std::ios::binary) << std::string(bytes, 'q');
        }
        // Returns the path whether or not an archive was written, so a caller that cares checks
        // that the file exists. The path depends on the name alone: a second export of the same VM
        // goes to the same file, and an archive left from the first would satisfy that check.
        fs::path exportOf(const std::string& name, bool deleteAfter = false, ArchiveWriter writer = {})
        {
            auto archive = folder.path() / (name + ".quillmoorarchive");
            exportArchive(*model, item(name), archive, deleteAfter, std::move(writer));
            settle();
            return archive;
        }
        fs::path outside() const { return folder.path() / "Outside"; }
        // Reads the fixture's own store afresh at each call. A test that gives the model another
        // store through `modelPreferences` has to look in that one instead.
        std::vector<fs::path> externals() { return AppPreferences::externalBundles(preferences); }
        // Looks up by where the bundle is, which tells an imported copy from its original by the
        // path it was given. Paths are compared as they are written, without resolving links, and
        // null means that no listed VM is there.
        std::shared_ptr<VMItem> itemAt(const fs::path& bundle) const
        {
            for (auto& candidate : model->itemList())
                if (candidate->bundle().url() == bundle)
                    return candidate;
            return nullptr;
        }
    };

    TEST_F(FileOperationsTest, WhatCanBeExportedOrMovedAndWhatThePanelSays)
    {
        auto pending = config(GuestOS::linux, "Pending");
        pending.pendingInstall = PendingInstall {};
        addBundle(pending);
        addBundle(config(GuestOS::linux, "Linux"));
        // A name of nothing but spaces is no use as a file name, so the panel below has to fall
        // back to "Virtual Machine". The bundle gets an explicit path because its name can't
        // supply one.
        auto mac = config(GuestOS::macOS, "  ");
        writeSavedState(addBundle(mac, libraryFolder() / "Mac.quillmoor"), mac);
        makeOperationsModel();
        auto linux = item("Linux");
        // Its install, with nothing to install from, failed at the launch.
        EXPECT_EQ(fileOperationUnavailableReason(*model, *item("Pending")), AppModel::failedInstallReason);
        EXPECT_FALSE(exportPanel(*model, *item("Pending")));
        // An entry begun by hand is enough to make the VM busy; no work has to run. It has to be
        // ended again, or the panel asked for next would be refused.
        activity.begin(linux->id(), "Other…", false);
        EXPECT_EQ(fileOperationUnavailableReason(*model, *linux), "Busy");
        activity.end(linux->id());

        auto panel = exportPanel(*model, *linux);
        ASSERT_TRUE(panel);
        EXPECT_EQ(panel->name, "Linux");
        EXPECT_EQ(panel->requiredExtension, "quillmoorarchive");
        EXPECT_EQ(panel->typeName, "Quillmoor VM archive");
        // U+2068 and U+2069 around the name are Unicode's directional isolates: they keep a
        // right-to-left name from reordering the quotes and words beside it. An expected text
        // without them doesn't match, though it looks the same when printed.
        EXPECT_EQ(panel->title, "Export “\u2068Linux\u2069”");
        EXPECT_EQ(panel->prompt, "Export");
        EXPECT_EQ(panel->message, "Copy the archive to another computer and open it with Quillmoor to import.");
        EXPECT_EQ(panel->checkbox, (Alert::Checkbox { "Delete “\u2068Linux\u2069” after exporting", false }));

        std::shared_ptr<VMItem> macItem;
        // This VM is found by its folder, since its blank name makes a poor key.
        for (auto& candidate : model->itemList())
            if (candidate->bundle().url().filename() == "Mac.quillmoor")
                macItem = candidate;
        ASSERT_TRUE(macItem);
        auto macPanel = exportPanel(*model, *macItem);
        ASSERT_TRUE(macPanel);
        EXPECT_EQ(macPanel->name, "Virtual Machine");
        // Two notes are joined here: the one on hardware models, which the Linux panel above
        // doesn't have, and the one on the saved state written before the model was made. They
        // take the place of the general advice about copying the archive.
        EXPECT_EQ(macPanel->message,
            "macOS VMs run only on Macs that support their hardware model. The suspended state isn't included; it "
            "starts fresh.");

        model->start(linux, false);
        ASSERT_TRUE(runUntil([&] { return linux->runner()->state() == VMState::running; }));
        EXPECT_EQ(fileOperationUnavailableReason(*model, *linux), "Shut down or suspend first");
        // An invalid task means that nothing was begun. The refusal comes before the panel goes
        // up, which the empty list of save panels confirms.
        EXPECT_FALSE(showExportPanel(*model, linux).isValid());
        EXPECT_TRUE(prompter.savePanels.empty());
        model->perform(VMAction::forceStop, linux);
        settle();
    }

    // A running VM is told to suspend first only where its engine can save its state; neither engine
    // here can, so the reasons then say only what is true.
    TEST_F(FileOperationsTest, ARunningVMIsToldToSuspendOnlyWhereItsEngineCanSaveItsState)
    {
        addBundle(config(GuestOS::linux, "Linux"));
        makeOperationsModel();
        auto linux = item("Linux");
        struct Case {
            std::optional<std::string> saveObstacle;
            const char* exportReason;
            const char* cloneReason;
        };
        // No obstacle means that the engine can save, and then both reasons offer suspending as a
        // way out. With either of the two obstacles the offer goes, and the obstacle's own words
        // don't appear: the reason is the plain "Shut down first" or "Shut down to clone".
        for (auto& [obstacle, exportReason, cloneReason] : {
                 Case { std::nullopt, "Shut down or suspend first", "Shut down or suspend to clone" },
                 Case { EngineDriverFactory::engineSaveRestoreUnavailableReason(GuestOS::linux), "Shut down first",
                     "Shut down to clone" },
                 Case { std::string(VZDriver::cannotSaveMessage), "Shut down first", "Shut down to clone" },
             }) {
            factory->cues.saveObstacle = obstacle;
            model->start(linux, false);
            ASSERT_TRUE(runUntil([&] { return linux->runner()->state() == VMState::running; }));
            EXPECT_EQ(fileOperationUnavailableReason(*model, *linux), exportReason) << exportReason;
            EXPECT_EQ(VMCopies::cloneUnavailableReason(*model, *linux), cloneReason) << cloneReason;
            model->perform(VMAction::forceStop, linux);
            // The same VM is started again in the next round, so this round has to wait until it
            // has really stopped. The two checks that follow also show that the refusal ends with
            // the run and leaves nothing behind.
            ASSERT_TRUE(runUntil([&] { return linux->runner()->state() == VMState::stopped; }));
            EXPECT_EQ(fileOperationUnavailableReason(*model, *linux), std::nullopt);
            EXPECT_EQ(VMCopies::cloneUnavailableReason(*model, *linux), std::nullopt);
        }
        settle();
    }

    // Takes one VM out and back in while the original stays listed, so the import meets a name
    // that is already in use.
    TEST_F(FileOperationsTest, AnExportImportsAgainUnderANewName)
    {
        auto bundle = addBundle(config(GuestOS::linux, "Alpha"));
        fillDisk(bundle);
        makeOperationsModel();
        prompter.savePanelAnswer = SavePanelResponse { folder.path() / "Alpha.quillmoorarchive", false };
        showExportPanel(*model, item("Alpha"));
        // `at` throws when there is no entry, so this line also shows that the export holds its
        // entry by the time the call returns, before `settle()` lets the work finish. That early
        // entry is what marks the VM as busy to other operations.
        EXPECT_EQ(activity.entries().at(item("Alpha")->id()).title, "Exporting…");
        settle();
        auto archive = folder.path() / "Alpha.quillmoorarchive";
        ASSERT_TRUE(fs::exists(archive));
        EXPECT_EQ(revealed, std::vector<std::vector<fs::path>> { { archive } });
        // The notice says where the archive went, and can show it.
        auto notice = model->deletion().toast.latest.get();
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->text, "Exported “\u2068Alpha\u2069” to " + archive.string() + ".");
        EXPECT_EQ(notice->shownFile, archive);
        EXPECT_FALSE(notice->wentToTrash);
        EXPECT_TRUE(deleted.empty());
        EXPECT_TRUE(activity.entries().empty());

        int opened = 0;
        model->openLibraryWindow = [&] { ++opened; };
        std::vector<ArchiveImportSheet> sheets;
        // Takes a sample of the sheet whenever the activity changes. The first sample has to be up
        // and the last one down, which shows that the sheet comes and goes with the import entry.
        auto watching = activity.observe([&] { sheets.push_back(ArchiveImportSheet::of(activity)); });
        // The text file isn't an archive and doesn't even exist. It is passed over without a word,
        // as the empty problem list at the end confirms.
        importArchives(*model, { archive, folder.path() / "notes.txt" });
        EXPECT_EQ(ArchiveImportSheet::of(activity).title, "Importing “Alpha”…");
        EXPECT_FALSE(importArchives(*model, { archive }).isValid()) << "one import run at a time";
        settle();
        EXPECT_GE(opened, 1);
        // "Alpha.quillmoor" is still in the library, so the import takes the next free name,
        // "Alpha 2.quillmoor", and leaves the original alone.
        auto copy = itemAt(libraryFolder() / "Alpha 2.quillmoor");
        ASSERT_TRUE(copy);
        EXPECT_EQ(model->selection(), copy->id());
        EXPECT_FALSE(activity.importing());
        EXPECT_FALSE(ArchiveImportSheet::of(activity).presented);
        ASSERT_FALSE(sheets.empty());
        EXPECT_TRUE(sheets.front().presented);
        EXPECT_EQ(sheets.back().presented, false);
        EXPECT_TRUE(prompter.problems.empty());
    }

    TEST_F(FileOperationsTest, AnExportIsReadBackBeforeTheVMIsDeleted)
    {
        auto bundle = addBundle(config(GuestOS::linux, "Alpha"));
        fillDisk(bundle);
        makeOperationsModel();
        // A writer whose archive is damaged on its way to the disk.
        auto damaging
            = [](const VMBundle& bundle, const fs::path& destination, const ArchiveProgressCallback& progress) {
                  auto manifest = VMArchive::write(bundle, destination, ArchiveCodec::stored, progress);
                  std::fstream file(destination, std::ios::in | std::ios::out | std::ios::binary);
                  // One byte, 200 before the end, is overwritten in place. Opening for both
                  // reading and writing keeps the rest of the file, so its length stays right, and
                  // the manifest returned is the one made before the damage. Nothing but reading
                  // the archive back can reveal it, which is what the export has to do before it
                  // asks for the delete.
                  file.seekp(-200, std::ios::end);
                  file.put('!');
                  return manifest;
              };
        exportOf("Alpha", true, damaging);
        EXPECT_TRUE(deleted.empty()) << "a damaged archive never replaces the VM";
        ASSERT_EQ(prompter.problemTitles(), std::vector<std::string> { "Couldn't Export “\u2068Alpha\u2069”" });
        EXPECT_EQ(prompter.problems.at(0).vm, item("Alpha")->id());
        EXPECT_TRUE(activity.entries().empty());

        exportOf("Alpha", true);
        ASSERT_EQ(deleted.size(), 1u);
        // The item can still be looked up because the delete was recorded and not carried out. The
        // cancelled export further down relies on that too.
        EXPECT_EQ(deleted.at(0), item("Alpha"));
        EXPECT_EQ(deletedModes.at(0), VMRemovalMode::permanent) << "the archive holds all of it";
        EXPECT_EQ(prompter.problems.size(), 1u);

        // A cancelled export shows nothing, leaves no archive and deletes nothing.
        auto archive = folder.path() / "Cancelled.quillmoorarchive";
        exportArchive(*model, item("Alpha"), archive, true);
        // The entry exists as soon as `exportArchive` returns, so the cancel reaches the export
        // before the queue has run it to its end. The counts checked below are those of the
        // earlier exports: one delete and one problem, with nothing added.
        activity.cancel(item("Alpha")->id());
        settle();
        EXPECT_FALSE(fs::exists(archive));
        EXPECT_EQ(deleted.size(), 1u);
        EXPECT_EQ(prompter.problems.size(), 1u);
    }

    // "Delete … after exporting" that the deletion would refuse is never dropped without a word:
    // while a run without saving changes of the VM goes on, the export doesn't start and says why;
    // when the VM started while its archive was written, the archive stays, the VM too, and that is
    // said; one that runs as the export would begin asks for both again once it is shut down.
    TEST_F(FileOperationsTest, ADeleteAfterExportingThatIsRefusedIsSaid)
    {
        auto bundle = addBundle(config(GuestOS::linux, "Alpha"));
        fillDisk(bundle, 1 << 16);
        makeOperationsModel();
        auto alpha = item("Alpha");
        auto runs = DisposableRuns::make(*model, folder.path() / "Caches" / "Disposable");
        settle();
        runs->runWithoutSaving(alpha);
        // `runningCopy` gives null until the copy has been made, so the pointer is tested before
        // its runner is asked for a state.
        ASSERT_TRUE(runUntil([&] {
            auto copy = runs->runningCopy(*alpha);
            return copy && copy->runner()->state() == VMState::running;
        }));
        // The VM itself isn't running, so the general check lets the export through. The refusal
        // that follows therefore comes from the delete that was asked for along with it, and the
        // same export without the delete succeeds.
        ASSERT_EQ(fileOperationUnavailableReason(*model, *alpha), std::nullopt)
            << "a copy's run doesn't hold an export";
        auto archive = exportOf("Alpha", true);
        EXPECT_FALSE(fs::exists(archive)) << "nothing is written that the box said would replace the VM";
        EXPECT_TRUE(deleted.empty());
        EXPECT_TRUE(activity.entries().empty());
        ASSERT_EQ(prompter.problems.size(), 1u);
        EXPECT_EQ(prompter.problems[0].problem.title(), "Can't Export and Delete “\u2068Alpha\u2069”");
        EXPECT_EQ(prompter.problems[0].problem.message(),
            "A copy of it is running without saving changes. Stop that copy first. Nothing was exported.");
        EXPECT_EQ(prompter.problems[0].vm, alpha->id());
        // Without the box it is an export like any other.
        EXPECT_TRUE(fs::exists(exportOf("Alpha", false)));
        // The next export writes to this same path. Were the file left here, the later check that
        // the archive exists would pass even if that export had written nothing.
        fs::remove(archive);
        // The copy has to be gone before the next export, which asks for a delete as well and
        // would otherwise be refused at the start for the old reason instead of reaching the
        // writer.
        model->perform(VMAction::forceStop, runs->runningCopy(*alpha));
        ASSERT_TRUE(runUntil([&] { return !runs->runningCopy(*alpha); }));
        settle();

        // The VM starts while its archive is written.
        std::promise<void> release;
        // Shared because the writer is stored in a `std::function`, which takes copyable callables
        // only, and a plain future captured by value can't be copied.
        auto released = release.get_future().share();
        std::atomic<bool> writing = false;
        auto held = [&, released](
                        const VMBundle& source, const fs::path& destination, const ArchiveProgressCallback& progress) {
            writing = true;
            // Holds the export halfway, away from the main queue, so that the queue stays free to
            // start the VM in the meantime. On the main queue this wait would never end, since the
            // release comes from there.
            released.wait();
            return VMArchive::write(source, destination, ArchiveCodec::stored, progress);
        };
        prompter.problems.clear();
        exportArchive(*model, alpha, archive, true, held);
        ASSERT_TRUE(runUntil([&] { return writing.load(); }));
        // Goes to the runner directly, past whatever the model checks before a start, because the
        // VM has to be running while the export still holds its entry.
        alpha->runner()->start(alpha->bundle(), *alpha->config(), {}, true, [](std::exception_ptr) {});
        // The result is kept and checked after the release. A failing ASSERT leaves the test at
        // once, and the writer would then still be waiting while the locals it refers to are
        // destroyed.
        bool started = runUntil([&] { return alpha->runner()->state() == VMState::running; });
        release.set_value();
        ASSERT_TRUE(started);
        settle();
        // The archive is sound, so it is kept, but the state of the VM is looked at again after
        // the writing. A VM that is running by then isn't handed over for deletion, even though it
        // was stopped when the export began.
        EXPECT_TRUE(fs::exists(archive));
        EXPECT_TRUE(deleted.empty());
        ASSERT_EQ(prompter.problems.size(), 1u);
        EXPECT_EQ(prompter.problems[0].problem.title(), "“\u2068Alpha\u2069” Was Exported but Not Deleted");
        EXPECT_EQ(prompter.problems[0].problem.message(), "Shut it down first, then delete it.");

        // Started between the panel and the export: the person asked to export as well, and nothing was.
        prompter.problems.clear();
        // The VM is still running from the step before, so this export meets it at the very start.
        // A fresh path makes the missing file proof that nothing was written.
        auto again = folder.path() / "Again.quillmoorarchive";
        exportArchive(*model, alpha, again, true);
        settle();
        EXPECT_FALSE(fs::exists(again));
        ASSERT_EQ(prompter.problems.size(), 1u);
        EXPECT_EQ(prompter.problems[0].problem.title(), "Can't Export and Delete “\u2068Alpha\u2069”");
        EXPECT_EQ(prompter.problems[0].problem.message(),
            "Shut it down first, then export and delete it. Nothing was exported.");
        model->perform(VMAction::forceStop, alpha);
        settle();
    }

    // What the archive leaves out, snapshots or a saved state, is named in the panel, and a delete
    // after the export keeps it in the Trash rather than removing it for good.
    TEST_F(FileOperationsTest, WhatTheArchiveLeavesOutIsNamedAndGoesToTheTrash)
    {
        const std::string snapshotNote
            = "The snapshots aren't included; deleting the VM after exporting moves it to the Trash.";
        const std::string savedNote = "The suspended state isn't included; it starts fresh.";
        struct Case {
            std::string name;
            bool snapshot;
            bool savedState;
            bool damagedSnapshot;
            std::string message;
            VMRemovalMode mode;
        } cases[] = {
            { "Plain", false, false, false,
                "Copy the archive to another computer and open it with Quillmoor to import.",
                VMRemovalMode::permanent },
            { "Snapped", true, false, false, snapshotNote, VMRemovalMode::trash },
            { "Suspended", false, true, false, savedNote, VMRemovalMode::trash },
            { "Both", true, true, false, savedNote + " " + snapshotNote, VMRemovalMode::trash },
            // A snapshot folder too damaged to list is still the person's.
            { "Damaged", false, false, true, snapshotNote, VMRemovalMode::trash },
        };
        for (auto& c : cases) {
            auto made = config(GuestOS::linux, c.name);
            auto bundle = addBundle(made);
            fillDisk(bundle, 1 << 16);
            // Saved states and the damaged snapshot are plain files and folders, laid down before
            // the model is made. Real snapshots are taken through the model, so they have to wait
            // until it exists.
            if (c.savedState)
                writeSavedState(bundle, made);
            // An empty folder named like a snapshot: it has nothing to list, and it must still
            // count as something the archive leaves out.
            if (c.damagedSnapshot)
                fs::create_directories(bundle.snapshots() / UUID::random().text());
        }
        makeOperationsModel();
        for (auto& c : cases)
            if (c.snapshot) {
                model->takeSnapshot(item(c.name), "Kept");
                settle();
                // Makes sure that the snapshot is really on disk first. Without it the case would
                // fail further down on the panel's words and hide the cause.
                ASSERT_EQ(SnapshotStore({ item(c.name)->bundle(), FileCloner {} }).list().size(), 1u) << c.name;
            }
        for (auto& c : cases) {
            SCOPED_TRACE(c.name);
            auto panel = exportPanel(*model, *item(c.name));
            ASSERT_TRUE(panel);
            EXPECT_EQ(panel->message, c.message);
            // Both lists are emptied in each round, so the single request expected below is this
            // VM's own.
            deleted.clear();
            deletedModes.clear();
            auto archive = exportOf(c.name, true);
            EXPECT_TRUE(fs::exists(archive));
            ASSERT_EQ(deletedModes.size(), 1u);
            EXPECT_EQ(deletedModes.at(0), c.mode);
        }
    }

    TEST_F(FileOperationsTest, ADamagedArchiveInARunIsReportedAndTheOthersImported)
    {
        addBundle(config(GuestOS::linux, "First"));
        addBundle(config(GuestOS::linux, "Third"));
        makeOperationsModel();
        auto first = exportOf("First");
        auto third = exportOf("Third");
        auto damaged = folder.path() / "Second.quillmoorarchive";
        // The file name marks it as an archive, so the run takes it up and fails while reading it.
        // It stands between two good ones to show that a failure doesn't end the run.
        std::ofstream(damaged) << "QLMARC01 but nothing more";
        importArchives(*model, { first, damaged, third });
        settle();
        EXPECT_EQ(prompter.problemTitles(), std::vector<std::string> { "Couldn't Import “\u2068Second\u2069”" });
        // No VM came of the damaged archive, so the problem belongs to none. A failed export, by
        // contrast, names the VM it was for.
        EXPECT_FALSE(prompter.problems.at(0).vm);
        ASSERT_TRUE(itemAt(libraryFolder() / "First 2.quillmoor"));
        ASSERT_TRUE(itemAt(libraryFolder() / "Third 2.quillmoor"));
        EXPECT_EQ(model->selection(), itemAt(libraryFolder() / "Third 2.quillmoor")->id());

        // Cancelled as the second archive begins: the first stays and is selected, the third is skipped.
        auto before = model->itemList().size();
        // "First 3.quillmoor" appears when the first archive of the second run is in place, so the
        // cancel falls between two archives. Taking the sheet down is used as the way to cancel.
        // The test for a running import keeps the observer from asking again after the import
        // entry has gone.
        auto watching = activity.observe([&] {
            if (activity.importing() && fs::exists(libraryFolder() / "First 3.quillmoor"))
                ArchiveImportSheet::setPresented(activity, false);
        });
        // The damaged archive is last on purpose: had the run gone on after the cancel, there
        // would be a second problem. The library grows by exactly one VM.
        importArchives(*model, { first, third, damaged });
        settle();
        EXPECT_EQ(model->itemList().size(), before + 1);
        ASSERT_TRUE(itemAt(libraryFolder() / "First 3.quillmoor"));
        EXPECT_EQ(model->selection(), itemAt(libraryFolder() / "First 3.quillmoor")->id());
        EXPECT_EQ(prompter.problems.size(), 1u) << "a cancel shows nothing, and the damaged one was never read";
        EXPECT_FALSE(activity.importing());
    }

    TEST_F(FileOperationsTest, OutsidePackagesAreReviewedWhetherOrNotTheyCarryAMark)
    {
        makeOperationsModel();
        fs::create_directories(outside());
        auto linked = addBundle(config(GuestOS::linux, "Linked"), outside() / "Linked.quillmoor");
        // Four links, while the message below names a, b and c: the list of names stops at three.
        for (auto name : { "a", "b", "c", "d" })
            fs::create_symlink("/etc/passwd", linked.url() / name);
        auto shared = config(GuestOS::linux, "Shared");
        shared.sharedFolders = { SharedFolder { UUID::random(), "/home", false, std::nullopt } };
        auto sharing = addBundle(shared, outside() / "Shared.quillmoor");
        auto unreadable = outside() / "Broken.quillmoor";
        // A package folder without a configuration. Its settings can't be checked, so it is
        // refused and not listed unchecked.
        fs::create_directories(unreadable);

        // Four paths and three outcomes: two packages are refused, one is added with its shared
        // folder taken out, and the text file is passed over without a problem. A refusal doesn't
        // stop the paths after it.
        openFiles(*model, { linked.url(), unreadable, sharing.url(), folder.path() / "x.txt" });
        settle();
        ASSERT_EQ(prompter.problemTitles(),
            (std::vector<std::string> { "Can't Open “\u2068Linked\u2069”", "Can't Open “\u2068Broken\u2069”",
                "“\u2068Shared\u2069” Was Added Without Some Settings" }));
        EXPECT_EQ(prompter.problems.at(0).problem.message(),
            "It contains links to files outside the VM (a, b, c), which could expose this computer's files. Ask "
            "whoever "
            "sent it for a Quillmoor archive instead.");
        // `rfind` with position 0 is a test for a prefix. The words in the brackets give the cause
        // of the failure and aren't fixed here.
        EXPECT_EQ(prompter.problems.at(1).problem.message().rfind("Quillmoor couldn't check its settings (", 0), 0u);
        EXPECT_EQ(externals(), std::vector<fs::path> { sharing.url() });
        ASSERT_TRUE(item("Shared"));
        EXPECT_TRUE(item("Shared")->config()->sharedFolders.empty());
        EXPECT_EQ(model->selection(), item("Shared")->id());
        EXPECT_FALSE(item("Linked"));

        // A package put in the library folder but not listed yet is reviewed, listed and stays off
        // the outside list; opening a listed one again only selects it.
        addBundle(config(GuestOS::linux, "Inside"));
        openFiles(*model, { libraryFolder() / "Inside.quillmoor" });
        settle();
        ASSERT_TRUE(item("Inside"));
        EXPECT_EQ(model->selection(), item("Inside")->id());
        // The selection is cleared so that the check below can tell a new selection from the one
        // left by the first opening.
        model->setSelection(std::nullopt);
        auto problems = prompter.problems.size();
        openFiles(*model, { libraryFolder() / "Inside.quillmoor" });
        settle();
        EXPECT_EQ(prompter.problems.size(), problems);
        EXPECT_EQ(model->selection(), item("Inside")->id());
        EXPECT_EQ(externals(), std::vector<fs::path> { sharing.url() });
    }

    // Passing the review once isn't enough. The package is looked through again when a start is
    // considered, so a link put in after it was listed is found as well, and the VM stays stopped.
    TEST_F(FileOperationsTest, LinksAddedToAnAdmittedPackageStopItsStart)
    {
        makeOperationsModel();
        fs::create_directories(outside());
        auto bundle = addBundle(config(GuestOS::linux, "Admitted"), outside() / "Admitted.quillmoor");
        openFiles(*model, { bundle.url() });
        settle();
        auto admitted = item("Admitted");
        ASSERT_TRUE(admitted);
        EXPECT_FALSE(model->launchProblem(*admitted));

        fs::create_symlink("/etc/passwd", bundle.url() / "Added later");
        auto problem = model->launchProblem(*admitted);
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->title(), "Can't Open “Admitted”");
        model->start(admitted, false);
        settle();
        EXPECT_EQ(admitted->runner()->state(), VMState::stopped);
    }

    TEST_F(FileOperationsTest, MovingOutAndBackKeepsTheItemAndTheOutsideList)
    {
        auto bundle = addBundle(config(GuestOS::linux, "Alpha"));
        fillDisk(bundle);
        makeOperationsModel();
        auto alpha = item("Alpha");
        auto id = alpha->id();
        // Pretends that the VM has a window open. The move then has to refresh it, because the
        // window would otherwise go on showing a bundle at its old place.
        windows.windows.insert(id);
        fs::create_directories(outside());
        prompter.openPanelAnswer = { outside() };
        showMovePanel(*model, alpha);
        ASSERT_EQ(prompter.openPanels.size(), 1u);
        EXPECT_EQ(prompter.openPanels[0].prompt, "Move Here");
        EXPECT_EQ(prompter.openPanels[0].message,
            "Choose a folder for “\u2068Alpha\u2069”, for example on an external disk.");
        EXPECT_EQ(prompter.openPanels[0].directory, libraryFolder());
        EXPECT_EQ(activity.entries().at(id).title, "Moving…");
        settle();
        EXPECT_EQ(alpha->bundle().url(), outside() / "Alpha.quillmoor");
        EXPECT_EQ(externals(), std::vector<fs::path> { outside() / "Alpha.quillmoor" });
        // Compares the pointers: the item is given its new place and not replaced, so selection,
        // windows and activity entries that go by its identity stay valid.
        EXPECT_EQ(item("Alpha"), alpha) << "the item keeps its identity";
        EXPECT_EQ(windows.refreshed, std::vector<UUID> { id });

        // Back in the library folder the VM is found by looking there, so its path has to leave
        // the outside list.
        moveVM(*model, alpha, libraryFolder());
        settle();
        EXPECT_EQ(alpha->bundle().url(), libraryFolder() / "Alpha.quillmoor");
        EXPECT_TRUE(externals().empty());
        EXPECT_EQ(item("Alpha"), alpha);

        // The destination lies inside the package that is to be moved, so the move can't be done.
        // The failure has to be reported and the activity entry ended, or the VM would stay busy.
        moveVM(*model, alpha, alpha->bundle().url() / "Inner");
        settle();
        EXPECT_EQ(prompter.problemTitles(), std::vector<std::string> { "Couldn't Move “\u2068Alpha\u2069”" });
        EXPECT_TRUE(activity.entries().empty());
    }

    // A store on disk that tells what it held on disk each time it was flushed, and the order of
    // its changes.
    struct WatchedPreferences : FilePreferences {
        using FilePreferences::FilePreferences;
        // The inherited constructors don't fill this in. It has to be set to the same path right
        // after construction, since `onDisk` reads the file from here.
        fs::path file;
        std::function<void(const Json&)> onFlush;
        // Guards `changes` alone. An entry can be ended away from the main queue, so changes may
        // be noted on more than one thread.
        std::mutex lock;
        std::vector<std::string> changes;

        void setValue(const std::string& key, Json value) override
        {
            note("set " + key);
            FilePreferences::setValue(key, std::move(value));
        }
        void remove(const std::string& key) override
        {
            note("remove " + key);
            FilePreferences::remove(key);
        }
        // The base class writes first and the file is read back afterwards. The hook is therefore
        // given what a killed process would leave on disk, not what the store holds in memory.
        void flush() override
        {
            FilePreferences::flush();
            if (onFlush)
                onFlush(onDisk());
        }
        // Parsing without exceptions yields a discarded value for broken text, which is no object,
        // so broken text and a missing key both come out as null. The hooks below tell a journal
        // with entries by its being an array.
        Json onDisk() const
        {
            auto document = Json::parse(FileIO::read(file), nullptr, false);
            return document.is_object() ? document.value("library.unfinishedWork", Json()) : Json();
        }
        void note(std::string change)
        {
            std::lock_guard held(lock);
            changes.push_back(std::move(change));
        }
    };

    // The entry that guards a move or an export is on disk before the work begins; a moved VM's
    // new place is listed before its entry goes.
    TEST_F(FileOperationsTest, TheEntryIsOnDiskBeforeTheWorkItGuardsBegins)
    {
        auto file = folder.path() / "Preferences.json";
        WatchedPreferences watched(file);
        watched.file = file;
        AppPreferences::setLibraryPath(watched, libraryFolder());
        // Has to be set before the model is made, and the library path has to be in this store
        // already, because this is the one the model reads.
        modelPreferences = &watched;
        auto bundle = addBundle(config(GuestOS::linux, "Alpha"));
        fillDisk(bundle);
        makeOperationsModel();
        auto id = item("Alpha")->id();

        // A move on one disk is a single rename.
        std::vector<Json> beforeTheMove;
        // `bundle` keeps the old path, so its configuration is there only until the rename. A
        // flush counted here happened before the move took effect, and exactly one is expected.
        watched.onFlush = [&](const Json& stored) {
            if (fs::exists(bundle.url() / "Config.json") && stored.is_array())
                beforeTheMove.push_back(stored);
        };
        fs::create_directories(outside());
        // Drops the changes that making the model brought about, so the order checked below is the
        // move's alone.
        watched.changes.clear();
        moveVM(*model, item("Alpha"), outside());
        settle();
        ASSERT_EQ(item("Alpha")->bundle().url(), outside() / "Alpha.quillmoor");
        ASSERT_EQ(beforeTheMove.size(), 1u) << "on disk before the rename";
        auto entry = beforeTheMove[0].at(0);
        EXPECT_EQ(entry["vm"], id.text());
        EXPECT_EQ(entry["source"], bundle.url().string());
        EXPECT_EQ(entry["target"], (outside() / "Alpha.quillmoor").string());
        auto staging = fs::path(entry["staging"].get<std::string>());
        EXPECT_EQ(staging.parent_path(), outside());
        EXPECT_TRUE(BundleStaging::isStagingName(staging.filename().string())) << staging;
        // The notes read "set key" or "remove key", so matching the end keeps both kinds for the
        // two keys of interest and drops the rest.
        std::erase_if(watched.changes, [](const std::string& change) {
            return !change.ends_with("library.unfinishedWork") && !change.ends_with("library.externalBundles");
        });
        // The order matters if the process is killed in between. Were the entry removed first, a
        // kill at that point would leave the VM outside the library, absent from the outside list
        // and with no journal to find it by.
        EXPECT_EQ(watched.changes,
            (std::vector<std::string> {
                "set library.unfinishedWork", "set library.externalBundles", "remove library.unfinishedWork" }));

        // An export: the writer finds its entry on disk as it begins.
        bool writing = false;
        std::vector<Json> beforeTheExport;
        // Counts the flushes that hold an entry up to the moment the writer begins. Comparing that
        // entry with what the writer finds on disk shows that it was complete beforehand.
        watched.onFlush = [&](const Json& stored) {
            if (!writing && stored.is_array())
                beforeTheExport.push_back(stored);
        };
        Json found;
        auto archive = exportOf("Alpha", false,
            [&](const VMBundle& bundle, const fs::path& destination, const ArchiveProgressCallback& progress) {
                writing = true;
                found = watched.onDisk();
                return VMArchive::write(bundle, destination, ArchiveCodec::stored, progress);
            });
        EXPECT_TRUE(fs::exists(archive));
        ASSERT_EQ(beforeTheExport.size(), 1u);
        EXPECT_EQ(beforeTheExport[0], found);
        ASSERT_TRUE(found.is_array() && found.size() == 1u) << found;
        EXPECT_EQ(found[0]["folder"], folder.path().string());
        // What the next launch says of it, should the process be killed.
        EXPECT_EQ(found[0]["name"], "Alpha");
        EXPECT_EQ(found[0]["title"], "Exporting…");
        EXPECT_FALSE(found[0].contains("vm")) << "an export is no move";
        // Both are checked because they can differ: a removal that stayed in memory would leave
        // the entry in the file, and the next launch would report an export that had finished.
        EXPECT_FALSE(watched.value("library.unfinishedWork"));
        EXPECT_TRUE(watched.onDisk().is_null()) << "gone from the disk too: " << watched.onDisk();

        // A move to another volume copies: the copy's inode is on disk before it takes its name.
        struct stat here {
        }, shm {};
        char pattern[] = "/dev/shm/quillmoor-move-XXXXXX";
        // Runs where /dev/shm exists and is on another device than the test folder, and is skipped
        // without failing elsewhere. `mkdtemp` writes the finished name into `pattern`, which is
        // why that is an array and not a pointer to a literal.
        if (::stat("/dev/shm", &shm) == 0 && ::stat(folder.path().c_str(), &here) == 0 && here.st_dev != shm.st_dev
            && ::mkdtemp(pattern)) {
            fs::path far = pattern;
            // Pairs the journal at each flush with whether the target already had its name then.
            // Two flushes are expected: the entry as the move begins, without an inode, and the
            // same entry with the inode once the copy is whole.
            std::vector<std::pair<Json, bool>> flushed;
            watched.onFlush = [&](const Json& stored) {
                if (stored.is_array())
                    flushed.push_back({ stored, fs::exists(far / "Alpha.quillmoor") });
            };
            moveVM(*model, item("Alpha"), far);
            settle();
            struct stat moved { };
            ASSERT_EQ(::lstat((far / "Alpha.quillmoor").c_str(), &moved), 0);
            ASSERT_EQ(flushed.size(), 2u);
            EXPECT_FALSE(flushed[0].first.at(0).contains("copyInode"));
            // A rename within one file system keeps the inode, so the number recorded for the
            // staging folder is still that of the finished bundle. The same fact lets a later
            // launch recognize the copy as the move's own.
            EXPECT_EQ(flushed[1].first.at(0)["copyInode"], static_cast<uint64_t>(moved.st_ino));
            EXPECT_FALSE(flushed[1].second) << "recorded before the copy had its name";
            EXPECT_FALSE(watched.value("library.unfinishedWork"));
            std::error_code ignored;
            fs::remove_all(far, ignored);
        }
        // The model goes before the store it was given.
        settle();
        model.reset();
    }

    // What the launch settles of a killed move, with the user's own older copy of the VM (same
    // identity, a file of theirs) beside: only what the entry names as the move's own is removed.
    TEST_F(FileOperationsTest, SettlingAMoveRemovesOnlyWhatTheMoveMade)
    {
        using Kind = SettledMove::Kind;
        struct Case {
            const char* name;
            // Shapes the folders after the kill and gives the entry.
            std::function<void(UnfinishedWork&)> shape;
            std::optional<Kind> kind;
            std::string kept;
            bool removedCopy;
            std::vector<std::string> left;
        };
        auto inode = [](const fs::path& path) {
            struct stat info { };
            ::lstat(path.c_str(), &info);
            return static_cast<uint64_t>(info.st_ino);
        };
        // Every case starts from the same state: the original in the library, and beside each
        // other on the far side the user's backup and a staging folder, all three with one
        // identity. `shape` turns that into a moment of the kill. The first case changes nothing:
        // the original is whole, so it is kept and the staging folder goes.
        const std::vector<Case> cases {
            { "killed in the copy", [](UnfinishedWork&) {}, Kind::keptOriginal, "source", true,
                { "Clean backup.quillmoor" } },
            { "killed once the copy had its name",
                [&](UnfinishedWork& work) {
                    // The copy has taken its name but the original is still whole. The original
                    // wins, and the target may be removed because its inode is the recorded one.
                    fs::rename(*work.staging, *work.target);
                    work.copyInode = inode(*work.target);
                },
                Kind::keptOriginal, "source", true, { "Clean backup.quillmoor" } },
            { "something else at the target",
                [&](UnfinishedWork& work) {
                    // The stranger is created while the staging folder still exists, so the two
                    // can't share an inode. In the reverse order the file system could give the
                    // freed number to the new bundle, which would then pass for the move's copy.
                    VMBundle::create(VMBundle(work.folder / "Clean backup.quillmoor").readConfig(), *work.target);
                    work.copyInode = inode(*work.staging);
                    fs::remove_all(*work.staging);
                },
                Kind::keptOriginal, "source", false, { "Clean backup.quillmoor", "Clean.quillmoor" } },
            { "killed as the original was taken away",
                [&](UnfinishedWork& work) {
                    // With the original gone the target is the VM, so the move counts as finished.
                    // The matching inode must not lead to its removal here.
                    fs::rename(*work.staging, *work.target);
                    work.copyInode = inode(*work.target);
                    fs::remove_all(*work.source);
                },
                Kind::finished, "target", false, { "Clean backup.quillmoor", "Clean.quillmoor" } },
            { "a staging folder named outside the folder",
                [&](UnfinishedWork& work) {
                    // The entry names a staging folder beside the original and not in the folder
                    // the work was for. Such a path isn't followed: nothing is removed, and
                    // `removedCopy` stays false.
                    auto elsewhere = work.source->parent_path() / work.staging->filename();
                    fs::rename(*work.staging, elsewhere);
                    work.staging = elsewhere;
                },
                Kind::keptOriginal, "source", false, { "Clean backup.quillmoor" } },
            { "an older version's entry",
                [](UnfinishedWork& work) {
                    work.target.reset();
                    work.staging.reset();
                },
                Kind::keptOriginal, "source", false, { "Clean backup.quillmoor", "staging" } },
            { "an older version's entry, the original gone",
                [](UnfinishedWork& work) {
                    // With neither a target nor an original to go by, the VM is looked for in the
                    // folder. The backup and the staging folder both carry its identity; the
                    // backup is the one reported, and both stay.
                    work.target.reset();
                    work.staging.reset();
                    fs::remove_all(*work.source);
                },
                Kind::finished, "backup", false, { "Clean backup.quillmoor", "staging" } },
        };
        for (auto& c : cases) {
            SCOPED_TRACE(c.name);
            auto root = folder.path() / "Settle" / c.name;
            auto made = config(GuestOS::linux, "Clean");
            auto source = root / "Library" / "Clean.quillmoor";
            fs::create_directories(source.parent_path());
            VMBundle::create(made, source);
            auto external = root / "External";
            fs::create_directories(external);
            auto backup = external / "Clean backup.quillmoor";
            // Sparse disks each: a plain copy would write them out whole.
            VMBundle::create(made, backup);
            std::ofstream(backup / "Notes.txt") << "the user's own";
            auto target = external / "Clean.quillmoor";
            auto staging = BundleStaging::stagingURL(target, "moving-");
            VMBundle::create(made, staging);
            // The values go by position: token, folder, VM, source, target, staging, then the
            // inode, name and title, which start empty. A field added in the middle of the struct
            // would shift them.
            UnfinishedWork work { "t", external, made.id, source, target, staging, std::nullopt, std::nullopt,
                std::nullopt };
            c.shape(work);

            auto settled = settleMove(work);
            ASSERT_EQ(settled.has_value(), c.kind.has_value());
            if (settled) {
                EXPECT_EQ(settled->kind, *c.kind);
                EXPECT_EQ(settled->bundle, c.kept == "source" ? source : c.kept == "target" ? target : backup);
                EXPECT_EQ(settled->removedCopy, c.removedCopy);
            }
            std::vector<std::string> left;
            for (auto& entry : fs::directory_iterator(external))
                left.push_back(entry.path() == staging ? "staging" : entry.path().filename().string());
            // A directory is read in no particular order, so the names are sorted before they are
            // compared. The order is by bytes: "Clean backup.quillmoor" comes before
            // "Clean.quillmoor" because a space sorts below a dot.
            std::sort(left.begin(), left.end());
            EXPECT_EQ(left, c.left);
            EXPECT_TRUE(fs::exists(backup / "Notes.txt"));
            // Holds in both directions: the original is intact in the cases that keep it, and
            // absent in those that name another bundle.
            EXPECT_EQ(fs::exists(source / "Config.json"), c.kept == "source");
        }
    }

    // What a killed process left of an export and a copy is said once, by VM and work, at the
    // launch that settles the journal; a move says what became of it instead, an older version's
    // entry, which names no work, nothing, and work the session's end gave up and says itself
    // nothing either.
    TEST_F(FileOperationsTest, WorkAKillCutShortIsToldOnce)
    {
        makeOperationsModel();
        std::vector<std::vector<std::pair<std::string, std::string>>> told;
        model->services.tellUnfinishedWork
            = [&](const std::vector<std::pair<std::string, std::string>>& work) { told.push_back(work); };
        auto exports = folder.path() / "Exports";
        fs::create_directories(exports);
        // Stands for the journal after a kill. Entries 1 and 2 have a name and a title and are
        // told. Entry 3 names no work, and entry 4 is marked as told by the session's end, so both
        // are silent, yet they have to be forgotten along with the others.
        preferences.setValue("library.unfinishedWork",
            Json::array(
                { { { "token", "1" }, { "folder", exports.string() }, { "name", "Alpha" }, { "title", "Exporting…" } },
                    { { "token", "2" }, { "folder", libraryFolder().string() }, { "name", "Beta" },
                        { "title", "Cloning…" } },
                    { { "token", "3" }, { "folder", exports.string() } },
                    { { "token", "4" }, { "folder", libraryFolder().string() }, { "name", "Gamma" },
                        { "title", "Cloning…" }, { "toldByQuit", true } } }));
        model->spawn(settleUnfinishedWork(model, unfinishedWork(preferences)));
        settle();
        // Both are told in a single call, in the order of the journal, so the user gets one
        // message and not one for each piece of work.
        EXPECT_EQ(told,
            (std::vector<std::vector<std::pair<std::string, std::string>>> {
                { { "Alpha", "Exporting…" }, { "Beta", "Cloning…" } } }));
        EXPECT_FALSE(preferences.value("library.unfinishedWork"));
        EXPECT_TRUE(prompter.problems.empty()) << "said through the session's words, not the model's own";

        // Reads the journal again as a second launch would. It is empty by now, so the hook isn't
        // called at all, not even with an empty list.
        model->spawn(settleUnfinishedWork(model, unfinishedWork(preferences)));
        settle();
        EXPECT_EQ(told.size(), 1u) << "said again";
    }

    TEST_F(FileOperationsTest, TheImportSheetFollowsTheImportEntry)
    {
        // Without an import the sheet still has a general title, and asking for it needs no check
        // beforehand.
        EXPECT_EQ(ArchiveImportSheet::of(activity).title, "Importing…");
        auto flag = activity.beginImport("Importing “A”…");
        auto sheet = ArchiveImportSheet::of(activity);
        EXPECT_TRUE(sheet.presented);
        EXPECT_EQ(sheet.percentText, "0%");
        EXPECT_FALSE(sheet.fraction);
        // The percentage is cut and not rounded: 0.999 gives 99.9 and shows as "99%", so "100%"
        // appears only when the fraction is whole.
        for (auto [fraction, text] : { std::pair { 0.999, "99%" }, { 1.0, "100%" }, { 0.0, "0%" }, { 0.5, "50%" } }) {
            activity.setImportFraction(fraction);
            EXPECT_EQ(ArchiveImportSheet::of(activity).percentText, text);
        }
        // Being told that it is up changes nothing. Only taking the sheet down asks the run to
        // stop, so a view that reports its own appearance can't cancel an import.
        ArchiveImportSheet::setPresented(activity, true);
        EXPECT_FALSE(flag->isCancelled());
        ArchiveImportSheet::cancel(activity);
        EXPECT_TRUE(flag->isCancelled());
        EXPECT_TRUE(ArchiveImportSheet::of(activity).presented) << "up until the run ends";
        // No run stands behind this entry, so the test ends it itself, as an import would once it
        // had noticed the flag.
        activity.endImport();
    }

}
}
