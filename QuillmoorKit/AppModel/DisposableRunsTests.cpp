/*
 * Drives the registry of throw-away copies through its public calls, with packages in a folder on
 * disk and the fixture's own clock, machine, windows and prompter. A test adds its packages, makes
 * the model and the registry, starts a copy and looks at the registry, the runner states, the
 * recorded windows and prompts, and the folders left behind. Cloning, starting and deleting finish
 * later, so settle or runUntil has to run the queue before such a look.
 */
#include "QuillmoorKit/AppModel/AppModelFixture.h"
#include "QuillmoorKit/AppModel/DisposableRuns.h"
#include "QuillmoorKit/Configuration/VMConfigError.h"

namespace qm::testing {
namespace {

    namespace fs = std::filesystem;

    struct DisposableRunsTest : AppModelFixture {
        std::shared_ptr<DisposableRuns> runs;

        fs::path root() const { return folder.path() / "Caches" / "Disposable"; }
        // The sweep that make queues is run here, so that it can't mix with what a test does next.
        void makeRuns()
        {
            makeModel();
            runs = DisposableRuns::make(*model, root());
            settle();
        }
        // EXPECT_EQ doesn't end the test, so an empty list gives null here and callers assert on
        // the result before they use it.
        std::shared_ptr<VMItem> onlyCopy()
        {
            EXPECT_EQ(runs->items().size(), 1u);
            return runs->items().empty() ? nullptr : runs->items().front();
        }
        std::vector<fs::path> copyFolders() const
        {
            std::vector<fs::path> found;
            // With an error code a missing root gives an empty range instead of an exception, so
            // “no root” and “empty root” both count as no copies.
            std::error_code ignored;
            for (auto& entry : fs::directory_iterator(root(), ignored))
                found.push_back(entry.path());
            return found;
        }
        bool waitForState(const std::shared_ptr<VMItem>& vm, VMState state)
        {
            return runUntil([&] { return vm->runner()->state() == state; });
        }
        // The error text a task ended with, "" when it succeeded.
        std::string failureOf(Task<> task)
        {
            task.start(time.queue);
            EXPECT_TRUE(runUntil([&] { return task.isDone(); }));
            // The deletion that endRun spawns may outlast the task, so it is run out before
            // callers look at folders.
            settle();
            try {
                task.result();
            } catch (const std::exception& error) {
                return error.what();
            }
            return "";
        }
        std::string read(const fs::path& path)
        {
            std::ifstream in(path);
            return { std::istreambuf_iterator<char>(in), {} };
        }
    };

    TEST_F(DisposableRunsTest, ACopyRunsInItsOwnFolderAndDisappearsWhenItStops)
    {
        auto bundle = addBundle(config(GuestOS::linux, "VM"));
        std::ofstream(bundle.fileURL(VMBundle::File::nvram)) << "original";
        makeRuns();
        auto vm = item("VM");
        runs->runWithoutSaving(vm);
        // Looked at before settle: the activity entry must be there as soon as the call returns,
        // while the clone is still to come.
        EXPECT_EQ(activity.entries().at(vm->id()).title, "Preparing…");
        settle();
        auto copy = onlyCopy();
        ASSERT_TRUE(copy);
        // Two ids are in play: the item's, which must differ so that the registry can tell copy
        // and original apart, and the config's, which stays the same.
        EXPECT_NE(copy->id(), vm->id());
        EXPECT_EQ(copy->config()->id, vm->config()->id) << "the copy keeps the original's identity";
        auto copyFolder = copy->bundle().url().parent_path();
        EXPECT_EQ(copyFolder.parent_path(), VMBundle::standardized(root()));
        auto folderID = UUID::parse(copyFolder.filename().string());
        ASSERT_TRUE(folderID);
        EXPECT_EQ(copyFolder.filename().string(), folderID->text()) << "named by an upper-case UUID";
        EXPECT_EQ(copy->bundle().url().filename(), "VM.quillmoor");
        EXPECT_TRUE(waitForState(copy, VMState::running));
        EXPECT_EQ(windows.shown.back(), copy->id());
        EXPECT_EQ(model->itemWithID(copy->id()), copy);
        EXPECT_TRUE(model->isDisposable(copy->id()));
        EXPECT_EQ(runs->runningCopy(*vm), copy);
        EXPECT_EQ(runs->original(*copy), vm);
        EXPECT_TRUE(activity.entries().empty());

        // The original can't start meanwhile, and a second run only brings the copy forward.
        ASSERT_TRUE(model->launchProblem(*vm));
        EXPECT_EQ(model->launchProblem(*vm)->title(), "Running Without Saving Changes");
        EXPECT_EQ(model->launchProblem(*vm)->message(), "“VM” is running without saving changes. Stop that run first.");
        // The count is taken first so that the second request can be shown to add one show of the
        // same window and no new copy.
        auto shown = windows.shown.size();
        runs->runWithoutSaving(vm);
        settle();
        EXPECT_EQ(runs->items().size(), 1u);
        EXPECT_EQ(windows.shown.size(), shown + 1);
        EXPECT_EQ(windows.shown.back(), copy->id());

        // Gives copy and original different contents; otherwise the check after the run couldn't
        // tell whether anything was written back.
        std::ofstream(copy->bundle().fileURL(VMBundle::File::nvram)) << "changed in the run";
        model->perform(VMAction::forceStop, copy);
        settle();
        EXPECT_TRUE(runs->items().empty());
        EXPECT_TRUE(runs->originals().empty());
        EXPECT_EQ(windows.closed, std::vector<UUID> { copy->id() });
        EXPECT_FALSE(fs::exists(copyFolder));
        EXPECT_EQ(read(bundle.fileURL(VMBundle::File::nvram)), "original");
        EXPECT_FALSE(model->launchProblem(*vm));
        runs->endRun(copy);
        EXPECT_EQ(windows.closed.size(), 1u) << "ending a run twice does nothing more";
        EXPECT_TRUE(prompter.problems.empty());
    }

    TEST_F(DisposableRunsTest, ACopyOfASuspendedVMResumesAndTheOriginalKeepsItsState)
    {
        auto suspended = config(GuestOS::linux, "Suspended");
        auto bundle = addBundle(suspended);
        writeSavedState(bundle, suspended);
        makeRuns();
        runs->runWithoutSaving(item("Suspended"));
        settle();
        auto copy = onlyCopy();
        ASSERT_TRUE(copy);
        EXPECT_TRUE(waitForState(copy, VMState::running));
        // Checked during the run and again after it: neither restoring the copy nor deleting it
        // may touch the original's saved state.
        EXPECT_TRUE(bundle.hasSavedState());
        model->perform(VMAction::forceStop, copy);
        settle();
        EXPECT_TRUE(bundle.hasSavedState());
        EXPECT_TRUE(copyFolders().empty());
    }

    TEST_F(DisposableRunsTest, LeftoversOfAnEarlierProcessGoAndTheSweepIsScheduled)
    {
        auto leftover = root() / "0F6C2E7A-3C8B-4D0E-9A57-2B1C4D5E6F70" / "Old.quillmoor";
        fs::create_directories(leftover);
        // This model starts without the instance lock, which is why the first registry below
        // removes nothing.
        makeModel();
        // A second instance leaves the first one's copies alone.
        DisposableRuns::make(*model, root());
        EXPECT_TRUE(fs::exists(leftover));
        model->holdsInstanceLock = true;
        runs = DisposableRuns::make(*model, root());
        // No settle in between: leftovers must be gone when make returns, before a new copy could
        // be put beside them. The sweep is only queued, so it needs the settle that follows.
        EXPECT_FALSE(fs::exists(root()));
        settle();
        EXPECT_TRUE(model->sweepStarted());
    }

    TEST_F(DisposableRunsTest, StopAndDiscardResumesAPausedCopyFirst)
    {
        addBundle(config(GuestOS::linux, "VM"));
        makeRuns();
        runs->runWithoutSaving(item("VM"));
        settle();
        auto copy = onlyCopy();
        ASSERT_TRUE(copy && waitForState(copy, VMState::running));
        model->perform(VMAction::pause, copy);
        ASSERT_TRUE(waitForState(copy, VMState::paused));

        // Optional, so that a completion that was never called shows up: an empty value isn't
        // equal to false.
        std::optional<bool> answer;
        prompter.answer("Stop and Discard Changes?", 1);
        runs->confirmStopAndDiscard(*copy, [&](bool stop) { answer = stop; });
        EXPECT_EQ(answer, false);
        auto& asked = prompter.asked.back();
        EXPECT_TRUE(asked.sheet);
        EXPECT_EQ(asked.vm, copy->id());
        EXPECT_EQ(asked.alert.informativeText,
            "Everything that changed in “\u2068VM\u2069” since it started is thrown away.");
        EXPECT_TRUE(asked.alert.buttons.at(0).destructive);
        EXPECT_EQ(asked.alert.returnButton, 1u) << "Return never discards";
        runs->stopAfterWindowClose(false, copy);
        settle();
        EXPECT_EQ(copy->runner()->state(), VMState::paused);

        auto folder = copy->bundle().url().parent_path();
        // The test asks for no deletion itself: the stop makes the runner inactive, and its
        // callback ends the run, closes the window and removes the folder.
        runs->stopAfterWindowClose(true, copy);
        settle();
        EXPECT_TRUE(runs->items().empty());
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_EQ(windows.closed, std::vector<UUID> { copy->id() });
    }

    TEST_F(DisposableRunsTest, TheControlPathThrowsAndMakesNoCopy)
    {
        addBundle(config(GuestOS::linux, "Running"));
        addBundle(config(GuestOS::linux, "Busy"));
        makeRuns();
        model->start(item("Running"), false);
        ASSERT_TRUE(waitForState(item("Running"), VMState::running));
        // An entry begun by hand makes this VM busy the way a move would. The refusal then comes
        // from the model's launch problem, before startThrowawayCopy tries to begin an entry of
        // its own.
        activity.begin(item("Busy")->id(), "Moving…", false);
        auto message = [&](const std::string& name) { return failureOf(runs->startThrowawayCopy(item(name))); };
        EXPECT_EQ(message("Running"), "“Running” is running. Shut it down first, then try again.");
        EXPECT_EQ(message("Busy"), "Wait for “Busy” to finish moving, then try again.")
            << "the launch problem comes first";
        EXPECT_TRUE(copyFolders().empty());
        EXPECT_TRUE(prompter.problems.empty()) << "the control path shows nothing";
        activity.end(item("Busy")->id());
        EXPECT_EQ(message("Busy"), "");
        ASSERT_EQ(runs->items().size(), 1u);
        model->perform(VMAction::forceStop, item("Running"));
        model->perform(VMAction::forceStop, runs->items().front());
        settle();
        EXPECT_TRUE(copyFolders().empty());
    }

    TEST_F(DisposableRunsTest, ACopyThatCantRegisterOrStartIsDeleted)
    {
        auto mac = config(GuestOS::macOS, "Mac");
        auto macBundle = addBundle(mac);
        auto linux = config(GuestOS::linux, "Suspended");
        writeSavedState(addBundle(linux), linux);
        makeRuns();
        // Calls startCopy directly and so skips the checks and the clone of the usual ways in.
        // That lets each case hand over a copy prepared to fail at a chosen step.
        auto start = [&](const fs::path& copy, const std::string& name) {
            return failureOf(runs->startCopy(copy, item(name)));
        };

        // A folder with no config in it fails at the first step, the read. The check is on the
        // parent, since the UUID folder has to go with the package.
        auto unreadable = root() / "6B1D8F0E-5E2A-4C77-8D11-0C9E4B3A2F10" / "Mac.quillmoor";
        fs::create_directories(unreadable);
        EXPECT_EQ(start(unreadable, "Mac"), "The copy of “Mac” couldn't be read.");
        EXPECT_FALSE(fs::exists(unreadable.parent_path()));

        // Two installations and no active guest make 0 + 2, which reaches the limit of 2 and
        // refuses the copy before it is registered.
        installs->macOSInstalling = { UUID::random(), UUID::random() };
        auto copy = runs->clones().makeClone(macBundle).bundle.url();
        EXPECT_EQ(start(copy, "Mac"), VMProblem::tooManyMacVMs().what());
        EXPECT_FALSE(fs::exists(copy.parent_path()));
        installs->macOSInstalling.clear();

        // A saved state that can't be restored ends the run it began.
        factory->cues.restore = std::make_exception_ptr(std::runtime_error("restore failed"));
        copy = runs->clones().makeClone(item("Suspended")->bundle()).bundle.url();
        EXPECT_NE(start(copy, "Suspended"), "");
        EXPECT_TRUE(runs->items().empty());
        // The one close belongs to this last copy. The two before it failed ahead of registration
        // and never had a window.
        EXPECT_EQ(windows.closed.size(), 1u);
        EXPECT_FALSE(fs::exists(copy.parent_path()));
        EXPECT_TRUE(item("Suspended")->bundle().hasSavedState()) << "the original keeps its saved state";
        EXPECT_TRUE(copyFolders().empty());
    }

    // The question about a request a copy's guest ignored is about that copy's run: when the guest
    // powers off by itself the question closes with the run, nothing keeps it, and the next copy
    // runs on. On a copy that still runs, its Force Stop stops it.
    TEST_F(DisposableRunsTest, AnIgnoredRequestsQuestionEndsWithTheCopysRun)
    {
        addBundle(config(GuestOS::linux, "Stubborn"));
        makeRuns();
        prompter.holdClosableSheets = true;
        // Starts a copy whose guest ignores the request to shut down, and moves time on until the
        // runner's question is up. The runner is given the fixture's date, so the 60 seconds pass
        // without waiting. Null when the copy doesn't reach running, hence the asserts after each
        // call.
        auto runIgnoring = [&] {
            runs->runWithoutSaving(item("Stubborn"));
            settle();
            auto copy = onlyCopy();
            if (!copy || !waitForState(copy, VMState::running))
                return std::shared_ptr<VMItem>();
            copy->runner()->now = [this] { return time.date; };
            factory->machine->script.guestHonorsStopRequest = false;
            model->perform(VMAction::shutDown, copy);
            time.advance(std::chrono::seconds(60));
            settle();
            return copy;
        };
        // The direction marks around the name, U+2068 and U+2069, are invisible, so they are
        // written as escapes.
        const std::string title = "\u201C\u2068Stubborn\u2069\u201D Didn't Shut Down";

        auto first = runIgnoring();
        ASSERT_TRUE(first);
        ASSERT_EQ(prompter.held.size(), 1u);
        EXPECT_EQ(prompter.held.front()->alert.messageText, title);
        // Weak, so that the test itself doesn't keep the closer alive and expired can show whether
        // anything else does.
        std::weak_ptr<PromptCloser> closer = prompter.held.front()->closer;
        factory->machine->simulateGuestPowerOff();
        ASSERT_TRUE(runUntil([&] { return runs->items().empty(); }));
        settle();
        EXPECT_TRUE(prompter.held.empty()) << "the question closed with its run";
        EXPECT_TRUE(closer.expired()) << "nothing keeps the closed question";

        // A question left open anyway (a sheet that failed to close) is answered with Force Stop
        // while the next copy runs: it was about the run that ended, and does nothing.
        prompter.keepsClosedSheets = true;
        // Held to the end, so that its runner's state can still be read after the registry has let
        // the item go.
        auto left = runIgnoring();
        ASSERT_TRUE(left);
        ASSERT_EQ(prompter.held.size(), 1u);
        EXPECT_EQ(prompter.held.front()->alert.messageText, title);
        factory->machine->simulateGuestPowerOff();
        ASSERT_TRUE(runUntil([&] { return runs->items().empty(); }));
        settle();
        ASSERT_EQ(prompter.held.size(), 1u) << "the question is still open";
        EXPECT_TRUE(prompter.held.front()->closer->isClosed()) << "its asker closed it";
        prompter.keepsClosedSheets = false;
        runs->runWithoutSaving(item("Stubborn"));
        settle();
        auto second = onlyCopy();
        ASSERT_TRUE(second && waitForState(second, VMState::running));
        auto problemsBefore = prompter.problems.size();
        prompter.answerHeld(0, 0);
        settle();
        EXPECT_TRUE(prompter.held.empty());
        EXPECT_EQ(second->runner()->state(), VMState::running) << "the next copy keeps running";
        EXPECT_EQ(left->runner()->state(), VMState::stopped);
        EXPECT_EQ(prompter.problems.size(), problemsBefore) << "nothing was tried on the run that ended";
        // The second copy has to end first: with it still registered, runIgnoring would only bring
        // its window forward.
        model->perform(VMAction::forceStop, second);
        ASSERT_TRUE(runUntil([&] { return runs->items().empty(); }));
        settle();

        // The counterpart: the same answer that did nothing for an ended run must stop a copy that
        // still runs. Without this case an answer that never works would pass.
        auto third = runIgnoring();
        ASSERT_TRUE(third);
        ASSERT_EQ(prompter.held.size(), 1u);
        prompter.answerHeld(0, 0);
        EXPECT_TRUE(runUntil([&] { return runs->items().empty(); })) << "Force Stop ends the copy's run";
        EXPECT_EQ(third->runner()->state(), VMState::stopped);
        EXPECT_TRUE(prompter.unexpected.empty());
    }

    TEST_F(DisposableRunsTest, OptionStartRunsWithoutSavingAndEverythingElseIsThePlainAction)
    {
        addBundle(config(GuestOS::linux, "VM"));
        makeRuns();
        runs->startOrRunWithoutSaving(VMAction::start, item("VM"), false);
        ASSERT_TRUE(waitForState(item("VM"), VMState::running));
        EXPECT_TRUE(runs->items().empty());
        // Option is held here too, but on an action other than start, so the VM itself is stopped
        // and no copy is made.
        runs->startOrRunWithoutSaving(VMAction::forceStop, item("VM"), true);
        ASSERT_TRUE(waitForState(item("VM"), VMState::stopped));
        EXPECT_TRUE(runs->items().empty());
        // Works only because the VM has stopped by now; a running one would be refused with a
        // problem.
        runs->startOrRunWithoutSaving(VMAction::start, item("VM"), true);
        settle();
        ASSERT_EQ(runs->items().size(), 1u);
        EXPECT_EQ(item("VM")->runner()->state(), VMState::stopped);
        model->perform(VMAction::forceStop, runs->items().front());
        settle();
    }

}
}
