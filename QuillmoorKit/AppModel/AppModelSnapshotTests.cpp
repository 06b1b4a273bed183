/*
 * Drives the app model's snapshot operations and its launch sweep from outside, then checks the
 * files, the activity list and the alerts they leave behind. A test puts its bundles in the
 * library before makeModel(), since the model picks up its VMs from there, and queues the
 * prompter's answers before the call that will ask. Operations go on after their call returns, so
 * settle() or runUntil() has to come between a call and the checks on its result. Snapshots are
 * read back through a new SnapshotStore on the bundle, so the checks see what is on disk and not
 * what the model believes.
 */
#include "Platform/Core/Json.h"
#include "QuillmoorKit/AppModel/AppModelFixture.h"
#include "QuillmoorKit/Bundles/BundleStaging.h"
#include "QuillmoorKit/Rules/VMFormat.h"
#include "QuillmoorKit/Snapshots/SnapshotStore.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <sys/stat.h>

namespace qm::testing {
namespace {

    namespace fs = std::filesystem;

    using SnapshotTest = AppModelFixture;

    // Sorting makes the expectations independent of the order in which the store lists snapshots.
    // Equal names are kept as separate entries, which the tests need in order to count them.
    std::vector<std::string> names(const VMBundle& bundle)
    {
        std::vector<std::string> result;
        for (auto& snapshot : SnapshotStore { bundle, FileCloner {} }.list())
            result.push_back(snapshot.name);
        std::sort(result.begin(), result.end());
        return result;
    }

    TEST_F(SnapshotTest, TakeRestoreAndDeleteOfAStoppedVM)
    {
        auto bundle = addBundle(config(GuestOS::linux, "VM"));
        makeModel();
        auto vm = item("VM");
        int revisions = 0;
        auto counting = activity.observe([&] { ++revisions; });
        model->takeSnapshot(vm, "");
        EXPECT_EQ(activity.entries().at(vm->id()).title, "Taking Snapshot…");
        // The first call has already entered its activity before returning, as the line above
        // checks, so this one finds the VM busy. Without settle() in between, the two really do
        // compete. An empty name makes the model choose "Snapshot 1".
        model->takeSnapshot(vm, "");
        settle();
        EXPECT_EQ(names(bundle), std::vector<std::string> { "Snapshot 1" }) << "a second take while busy does nothing";
        EXPECT_TRUE(activity.entries().empty());
        EXPECT_GT(activity.snapshotRevision().at(vm->id()), 0);

        auto snapshot = SnapshotStore { bundle, FileCloner {} }.list().at(0);
        // The snapshot holds no such file, so a true restore has to remove it and not merely copy
        // the snapshot's files over the bundle.
        std::ofstream(bundle.fileURL(VMBundle::File::nvram)) << "changed after the snapshot";
        // The title must match the alert's to the character, including the invisible isolation
        // marks around the name. Button 0 is Restore, and true ticks the checkbox, which yields
        // the extra "Before Restoring" snapshot.
        prompter.answer("Restore “\u2068Snapshot 1\u2069”?", 0, true);
        model->restoreSnapshot(snapshot, vm);
        settle();
        EXPECT_EQ(names(bundle), (std::vector<std::string> { "Before Restoring “Snapshot 1”", "Snapshot 1" }));
        EXPECT_FALSE(fs::exists(bundle.fileURL(VMBundle::File::nvram)));
        EXPECT_TRUE(prompter.problems.empty());
        auto& asked = prompter.asked.back().alert;
        ASSERT_TRUE(asked.checkbox);
        // This checks the box as the alert offered it, ticked by default, independently of the
        // answer queued above.
        EXPECT_TRUE(asked.checkbox->checked);
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test. The date after it varies from run to run. The missing "stops and" belongs to a VM
        // that is already stopped.
        EXPECT_EQ(asked.informativeText.rfind("“\u2068VM\u2069” goes back to how it was on ", 0), 0u)
            << asked.informativeText;

        prompter.answer("Delete “\u2068Snapshot 1\u2069”?", 0);
        // One byte below the size from which the alert mentions freed space, so the text checked
        // below is the bare warning.
        model->deleteSnapshot(snapshot, vm, 1'000'000);
        settle();
        EXPECT_EQ(prompter.asked.back().alert.informativeText, "You can't undo this.");
        EXPECT_EQ(names(bundle), std::vector<std::string> { "Before Restoring “Snapshot 1”" });
        EXPECT_TRUE(activity.entries().empty());

        // Restored in its turn, the one kept is named after the snapshot first restored, not in it.
        auto kept = SnapshotStore { bundle, FileCloner {} }.list().at(0);
        prompter.answer("Restore “\u2068Before Restoring “Snapshot 1”\u2069”?", 0, true);
        model->restoreSnapshot(kept, vm);
        settle();
        // Two separate snapshots share one name here: the one just restored and the one taken
        // before restoring it. Names are therefore no key for finding a snapshot.
        EXPECT_EQ(names(bundle),
            (std::vector<std::string> { "Before Restoring “Snapshot 1”", "Before Restoring “Snapshot 1”" }));
        EXPECT_TRUE(prompter.problems.empty());
    }

    // Covers both states a live VM can be in when the snapshot is taken: a running one ends up
    // running again, a paused one stays paused.
    TEST_F(SnapshotTest, ARunningVMIsSuspendedForTheSnapshotAndComesBackTheWayItWas)
    {
        auto bundle = addBundle(config(GuestOS::linux, "Live"));
        makeModel();
        auto vm = item("Live");
        model->start(vm, false);
        settle();
        ASSERT_EQ(vm->runner()->state(), VMState::running);
        EXPECT_EQ(model->snapshotUnavailableReason(*vm), std::nullopt);

        model->takeSnapshot(vm, "Live state");
        settle();
        auto taken = SnapshotStore { bundle, FileCloner {} }.list();
        ASSERT_EQ(taken.size(), 1u);
        EXPECT_TRUE(taken[0].includesRunningState);
        EXPECT_EQ(vm->runner()->state(), VMState::running);
        // The streamed part is evaluated only when the expectation fails, so front() is never
        // called on an empty list.
        EXPECT_TRUE(prompter.problems.empty()) << prompter.problemTitles().front();

        model->perform(VMAction::pause, vm);
        settle();
        model->takeSnapshot(vm, "Paused state");
        settle();
        EXPECT_EQ(vm->runner()->state(), VMState::paused);

        // A failed suspend: no snapshot, the alert, and the VM is left to the runner.
        factory->cues.save = std::make_exception_ptr(std::runtime_error("disk full"));
        model->takeSnapshot(vm, "Won't happen");
        settle();
        EXPECT_EQ(prompter.problemTitles().back(), "Couldn't Take a Snapshot");
        // The two are "Live state" and "Paused state"; the failed attempt left nothing half-made
        // in the list.
        EXPECT_EQ(names(bundle).size(), 2u);

        // An obstacle reported by the engine comes through word for word as the reason, where the
        // running VM earlier had none.
        factory->cues.saveObstacle = "A USB disk is attached";
        EXPECT_EQ(model->snapshotUnavailableReason(*vm), "A USB disk is attached");
    }

    // The whole road on the framework engine's simulated machine: start, snapshot while it runs,
    // restore that snapshot into the running VM, start again from the restored state and stop.
    TEST_F(SnapshotTest, FrameworkEngineStartsSnapshotsRestoresAndStops)
    {
        auto bundle = addBundle(config(GuestOS::linux, "Framework"));
        makeModel();
        auto vm = item("Framework");
        model->perform(VMAction::start, vm);
        settle();
        ASSERT_EQ(vm->runner()->state(), VMState::running);
        model->takeSnapshot(vm, "Running");
        settle();
        ASSERT_EQ(vm->runner()->state(), VMState::running);
        auto snapshot = SnapshotStore { bundle, FileCloner {} }.list().at(0);
        EXPECT_TRUE(snapshot.includesRunningState);
        EXPECT_FALSE(bundle.hasSavedState()) << "the state went back into the VM";

        // The checkbox is left unticked this time, so "Running" is still the only snapshot after
        // the restore.
        prompter.answer("Restore “\u2068Running\u2069”?", 0, false);
        model->restoreSnapshot(snapshot, vm);
        settle();
        // Restoring into a running VM stops it and doesn't start it again. The running state waits
        // in the bundle as a saved state until the next start.
        EXPECT_EQ(vm->runner()->state(), VMState::stopped);
        EXPECT_TRUE(bundle.hasSavedState()) << "the snapshot's running state is back in the bundle";
        EXPECT_EQ(names(bundle), std::vector<std::string> { "Running" });

        // The test disk is nearly empty, so resuming asks first.
        prompter.answer("Start \u201C\u2068Framework\u2069\u201D Fresh?", 1);
        model->perform(VMAction::start, vm);
        settle();
        EXPECT_EQ(vm->runner()->state(), VMState::running) << "resumed from the restored state";
        EXPECT_FALSE(bundle.hasSavedState());
        model->perform(VMAction::forceStop, vm);
        settle();
        EXPECT_EQ(vm->runner()->state(), VMState::stopped);
        EXPECT_TRUE(prompter.problems.empty()) << prompter.problemTitles().front();
        EXPECT_TRUE(prompter.unexpected.empty());
    }

    TEST_F(SnapshotTest, ARestoreRecheckedAfterTheQuestionRefusesABusyVM)
    {
        auto bundle = addBundle(config(GuestOS::linux, "VM"));
        makeModel();
        auto vm = item("VM");
        model->takeSnapshot(vm, "");
        settle();
        auto snapshot = SnapshotStore { bundle, FileCloner {} }.list().at(0);
        prompter.answer("Restore “\u2068Snapshot 1\u2069”?", 0, false);
        // The hook runs while the question is on screen, so the VM is free when the question is
        // asked and busy when it is answered. A check made only before asking would let the
        // restore through.
        prompter.whileOpen = [&](const Alert&) { activity.begin(vm->id(), "Cloning…", true); };
        model->restoreSnapshot(snapshot, vm);
        // The activity was begun by hand and has to be ended by hand. There is no settle() before
        // the checks because the refusal comes within the call itself.
        activity.end(vm->id());
        ASSERT_EQ(prompter.problems.size(), 1u);
        EXPECT_EQ(prompter.problems[0].problem.title(), "Couldn't Restore");
        EXPECT_EQ(prompter.problems[0].problem.message(), "It's busy. Try again once it's stopped, running or paused.");
    }

    // Holds the first start's prune open and tries to get other store work past it. With automatic
    // snapshots before each start and a limit of one, two starts give the prune something to
    // remove.
    TEST_F(SnapshotTest, NoSnapshotWorkOverlapsAPrune)
    {
        auto made = config(GuestOS::linux, "Auto");
        made.snapshotPolicy.automaticBeforeStart = true;
        made.snapshotPolicy.keep = 1;
        auto bundle = addBundle(made);
        clones = true;
        makeModel();
        auto vm = item("Auto");

        // Every prune waits at its start until the test lets it go.
        std::atomic<int> pruning { 0 };
        std::atomic<int> overlaps { 0 };
        std::vector<std::string> order;
        std::mutex orderLock;
        std::promise<void> release;
        // A shared future lets several prunes wait on one promise. Once it is fulfilled, later
        // prunes pass straight through, so the second start's prune isn't held.
        auto released = release.get_future().share();
        model->storeCallObserver = [&](const char* operation, bool begins) {
            std::string name = operation;
            {
                std::lock_guard lock(orderLock);
                order.push_back(name + (begins ? "+" : "-"));
            }
            if (name == "prune") {
                if (begins) {
                    ++pruning;
                    released.wait();
                } else {
                    --pruning;
                }
            } else if (begins && pruning > 0) {
                ++overlaps;
            }
        };

        model->start(vm, false);
        // Waits for exactly this state instead of settling, because the held prune can't finish
        // until the test releases it.
        ASSERT_TRUE(runUntil([&] { return vm->runner()->state() == VMState::running && pruning == 1; }));
        EXPECT_EQ(model->snapshotPrunes().size(), 1u) << "the first start's prune is held";
        model->perform(VMAction::forceStop, vm);
        ASSERT_TRUE(runUntil([&] { return vm->runner()->state() == VMState::stopped; }));
        // A second start and a snapshot while the prune still runs: both wait for it.
        model->start(vm, false);
        model->takeSnapshot(vm, "Manual");
        // The condition is never true, so the pump runs the full 300 ms. That gives a wrongly
        // overlapping start or snapshot the time to show itself before the checks.
        pump.runUntil([] { return false; }, 300ms);
        EXPECT_EQ(vm->runner()->state(), VMState::stopped);
        EXPECT_EQ(overlaps, 0);
        release.set_value();
        settle();
        EXPECT_EQ(vm->runner()->state(), VMState::running);
        model->perform(VMAction::forceStop, vm);
        settle();
        EXPECT_EQ(overlaps, 0);
        EXPECT_EQ(vm->runner()->state(), VMState::stopped);
        // Each of the two starts took an automatic snapshot and one was pruned. "Manual" survives
        // beside it, so the limit of one applies to automatic snapshots and not to the total.
        EXPECT_EQ(names(bundle), (std::vector<std::string> { "Before Start", "Manual" }));
        EXPECT_TRUE(model->snapshotPrunes().empty());
        auto automatic = 0;
        for (auto& kept : SnapshotStore { bundle, FileCloner {} }.list())
            automatic += kept.isAutomatic;
        EXPECT_EQ(automatic, 1) << "keep 1";
        std::lock_guard lock(orderLock);
        std::string sequence;
        for (auto& step : order)
            sequence += step + " ";
        // The steps are joined as in "prune+ prune- take+ ", so finding this pair shows that a
        // take began as the very next step after a prune ended.
        EXPECT_NE(sequence.find("prune- take+"), std::string::npos) << sequence;
    }

    // The name joins the VM's and the snapshot's with a spaced en dash, and the bundle's file name
    // follows it. The id must differ, or the library would hold two VMs with one identity.
    TEST_F(SnapshotTest, NewVMFromASnapshotIsNamedAfterBothAndSelected)
    {
        auto bundle = addBundle(config(GuestOS::linux, "Source"));
        makeModel();
        auto vm = item("Source");
        model->takeSnapshot(vm, "Clean");
        settle();
        auto snapshot = SnapshotStore { bundle, FileCloner {} }.list().at(0);
        model->newVMFromSnapshot(snapshot, vm);
        settle();
        auto made = item("Source – Clean");
        ASSERT_TRUE(made);
        EXPECT_EQ(model->selection(), made->id());
        EXPECT_NE(made->id(), vm->id());
        EXPECT_EQ(made->bundle().url(), libraryFolder() / "Source – Clean.quillmoor");
        EXPECT_TRUE(activity.entries().empty());
    }

    TEST_F(SnapshotTest, TheLaunchSweepWaitsForQuietAndNeedsTheInstanceLock)
    {
        addBundle(config(GuestOS::linux, "VM"));
        makeModel();
        auto leftover = libraryFolder() / ".VM.quillmoor.new-0D7F1E8A-0000-4000-8000-000000000000";
        fs::create_directories(leftover);
        // A process start an hour ahead makes everything the test creates older than the process,
        // as leftovers of an earlier run would be.
        model->processStartDate = [] { return std::optional<Date>(std::chrono::system_clock::now() + 1h); };

        model->sweepStaging(0);
        EXPECT_FALSE(model->sweepStarted()) << "a second instance never sweeps";

        model->holdsInstanceLock = true;
        auto busy = UUID::random();
        activity.begin(busy, "Cloning…", true);
        model->sweepStaging(0);
        EXPECT_FALSE(model->sweepStarted());
        // The checks at the start and after each of these two steps find the VM busy. Only the 30
        // seconds after the activity ends bring a quiet check, and the sweep starts.
        time.advance(30s);
        time.advance(30s);
        EXPECT_FALSE(model->sweepStarted());
        activity.end(busy);
        time.advance(30s);
        EXPECT_TRUE(model->sweepStarted());
        settle();
        EXPECT_FALSE(fs::exists(leftover));
        EXPECT_TRUE(prompter.problems.empty()) << "removing leftovers says nothing";
    }

    // A move killed half-way: the next launch keeps one of the two bundles with the VM's identity,
    // never both, and says which; the folders of an export killed meanwhile are swept too.
    TEST_F(SnapshotTest, TheLaunchKeepsOneBundleOfAnInterruptedMoveAndSaysSo)
    {
        auto elsewhere = folder.path() / "External";
        auto exports = folder.path() / "Exports";
        fs::create_directories(elsewhere);
        fs::create_directories(exports);
        auto whole = config(GuestOS::linux, "Whole");
        auto original = addBundle(whole);
        // Both places now hold a complete bundle with the same id, which is the state a move
        // leaves when it is killed before removing its original.
        VMBundle::create(whole, elsewhere / "Whole.quillmoor");
        // The other move got as far as taking its original away.
        auto taken = config(GuestOS::linux, "Taken");
        // Only the copy exists here, so removing it would lose the VM. The sweep has to accept
        // this move as done.
        VMBundle::create(taken, elsewhere / "Taken.quillmoor");
        auto partial = exports / ".Whole.quillmoorarchive.0D7F1E8A-0000-4000-8000-000000000000.partial";
        std::ofstream(partial) << "half an archive";
        // Each entry names what its move makes; the first move's copy had its name already.
        struct stat copy { };
        // The inode identifies the copy itself and not just whatever lies at its path, and lstat
        // doesn't follow a link there. The cast below gives the number a fixed width for the JSON
        // value.
        ASSERT_EQ(::lstat((elsewhere / "Whole.quillmoor").c_str(), &copy), 0);
        // The entries are an unfinished move with both bundles present, a move whose source is
        // gone, and an export with just a folder to search for partial archives.
        preferences.setValue("library.unfinishedWork",
            Json::array(
                { { { "token", "a" }, { "folder", elsewhere.string() }, { "vm", whole.id.text() },
                      { "source", original.url().string() }, { "target", (elsewhere / "Whole.quillmoor").string() },
                      { "staging", BundleStaging::stagingURL(elsewhere / "Whole.quillmoor", "moving-").string() },
                      { "copyInode", static_cast<uint64_t>(copy.st_ino) } },
                    { { "token", "b" }, { "folder", elsewhere.string() }, { "vm", taken.id.text() },
                        { "source", (libraryFolder() / "Taken.quillmoor").string() },
                        { "target", (elsewhere / "Taken.quillmoor").string() },
                        { "staging", BundleStaging::stagingURL(elsewhere / "Taken.quillmoor", "moving-").string() } },
                    { { "token", "c" }, { "folder", exports.string() } } }));
        makeModel();
        model->processStartDate = [] { return std::optional<Date>(std::chrono::system_clock::now() + 1h); };
        model->holdsInstanceLock = true;
        model->sweepStaging(0);
        settle();

        EXPECT_TRUE(fs::exists(original.url() / "Config.json"));
        EXPECT_FALSE(fs::exists(elsewhere / "Whole.quillmoor"));
        EXPECT_TRUE(fs::exists(elsewhere / "Taken.quillmoor" / "Config.json"));
        EXPECT_FALSE(fs::exists(partial));
        ASSERT_EQ(prompter.problems.size(), 2u);
        // The first move is undone and the second confirmed, reported in the order of the entries.
        // The swept export has no alert, so there are two problems for three entries.
        EXPECT_EQ(prompter.problemTitles(),
            (std::vector<std::string> { "\u201C" + VMFormat::isolated("Whole") + "\u201D Wasn't Moved",
                "\u201C" + VMFormat::isolated("Taken") + "\u201D Was Moved" }));
        // One VM each, under the identity each had.
        std::vector<std::string> listed;
        // Pairing each name with its parent folder shows both which bundle was kept and that no VM
        // is listed twice.
        for (auto& vm : model->itemList())
            listed.push_back(vm->name() + " " + vm->bundle().url().parent_path().filename().string());
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, (std::vector<std::string> { "Taken External", "Whole Library" }));
        EXPECT_EQ(item("Whole")->id(), whole.id);
        EXPECT_EQ(item("Taken")->id(), taken.id);
        // The record is gone once its work is settled, so the next launch has nothing left to
        // repeat or report.
        EXPECT_FALSE(preferences.value("library.unfinishedWork"));
    }

    TEST_F(SnapshotTest, SixBusyChecksMeanNoSweep)
    {
        makeModel();
        model->holdsInstanceLock = true;
        model->processStartDate = [this] { return std::optional<Date>(time.date); };
        activity.begin(UUID::random(), "Cloning…", true);
        model->sweepStaging(0);
        // The activity never ends, so these eight steps cover four minutes of a busy library. No
        // task is left running afterwards: the sweep has given up instead of checking for as long
        // as the app runs.
        for (int i = 0; i < 8; ++i)
            time.advance(30s);
        EXPECT_FALSE(model->sweepStarted());
        EXPECT_EQ(model->runningTasks(), 0);
    }

}
}
