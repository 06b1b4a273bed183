// Taking, restoring and deleting snapshots, new VMs from them, the automatic snapshot before a
// start with its pruning, and the launch sweep of staging folders.
#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/AppModel/VMFileOperations.h"
#include "QuillmoorKit/Bundles/FileCloner.h"
#include "QuillmoorKit/Bundles/QuillmoorPaths.h"
#include "QuillmoorKit/Downloads/AppPreferences.h"
#include "QuillmoorKit/Library/SuspendSupport.h"
#include "QuillmoorKit/Snapshots/SnapshotStore.h"

namespace qm {

namespace fs = std::filesystem;

namespace {
    // Two states count as having no live run: stopped, and error after a failure. Restoring brings
    // the VM to one of them before its files are touched, and resuming after a snapshot refuses to
    // start from anywhere else.
    bool atRest(VMState state)
    {
        return state == VMState::stopped || state == VMState::error;
    }

    // Builds a new store on each call, so no store is shared between operations. The background
    // jobs copy the bundle and call this inside the job, which leaves nothing of the model's for
    // the worker to read.
    SnapshotStore storeFor(const VMBundle& bundle)
    {
        return SnapshotStore { bundle, FileCloner { true } };
    }
}

// Background snapshot work, announced to `storeCallObserver` as it begins and ends.
template <typename F> auto AppModel::storeCall(const char* operation, F work)
{
    // Nothing runs or is announced until the returned callable is invoked, on whichever thread
    // that happens. The observer is copied into it so that the job needs no access to the model.
    // The operation name is kept as a bare pointer, so callers have to pass text that outlives the
    // job, such as a literal.
    return [observer = storeCallObserver, operation, work = std::move(work)]() mutable {
        // Announces the end from its destructor, so the observer hears it both when the work
        // returns and when it throws. The result is produced before that announcement goes out.
        struct Announce {
            const std::function<void(const char*, bool)>& observer;
            const char* operation;
            Announce(const std::function<void(const char*, bool)>& observer, const char* operation)
                : observer(observer)
                , operation(operation)
            {
                if (observer)
                    observer(operation, true);
            }
            ~Announce()
            {
                if (observer)
                    observer(operation, false);
            }
        } announce(observer, operation);
        return work();
    };
}

// Returns nothing when a snapshot may be taken, otherwise the text to show. The order decides
// which reason wins: a failed install is looked for before a pending one, because the recorded
// error of a failed install sits in the same pending entry and would otherwise read as still
// installing.
std::optional<std::string> AppModel::snapshotUnavailableReason(const VMItem& item) const
{
    if (installFailure(item))
        return failedInstallReason;
    if (!item.config() || item.config()->pendingInstall)
        return "Available once it's installed";
    if (isDisposable(item.id()))
        return "Changes in this run aren't kept";
    auto rules = item.runner()->controlRules(m_activity.isBusy(item.id()));
    auto reason = rules.snapshotBlocker();
    // The runner's own reason why it can't suspend says more than the general blocker, so it
    // replaces it. While the VM is busy the general text stays, since busy is then the real cause.
    if (reason && !rules.busyReason())
        if (auto specific = item.runner()->suspendUnavailableReason())
            return specific;
    return reason;
}

void AppModel::takeSnapshot(const std::shared_ptr<VMItem>& item, const std::string& name)
{
    if (snapshotUnavailableReason(*item) || !item->config())
        return;
    // Read before anything is suspended. Once the suspend has gone through, the runner's state no
    // longer tells whether the VM was running or paused.
    auto mode = snapshotResumePlan(item->runner()->state());
    // The answer has three values: yes, no and unknown. Only a definite no leads to the question
    // about a full copy; an unknown volume goes ahead without asking.
    if (volumeSupportsCloning(item->bundle().url()) == false) {
        // A live VM is suspended first, and the snapshot keeps the state that makes.
        auto state = mode == SnapshotResumePlan::leaveStopped
            ? 0
            : SuspendSupport::estimatedStateBytes(item->config()->spec.memoryMB);
        // The figure is the store's estimate plus the state a suspend will write. With 20 GB to
        // copy and 4 GB of estimated state the question names 24 GB; for a stopped VM the second
        // part is 0.
        if (!confirmFullCopyClone("A Snapshot", storeFor(item->bundle()).takeBytes() + state))
            return;
    }
    // Claimed after the question, so a cancelled dialog leaves no activity behind. If something
    // else took the VM while the dialog was open, this returns false and the snapshot is dropped.
    if (!m_activity.begin(item->id(), "Taking Snapshot…", false))
        return;
    m_lastScheduled = spawn(takeSnapshotTask(item, mode, name, item->bundle(), *item->config()));
}

// Suspends a live VM, takes the snapshot, then brings the VM back the way it was. The bundle and
// config are copies from the moment of the request. The activity begun by the caller spans all
// three steps and is ended here, on failure too.
Task<> AppModel::takeSnapshotTask(
    std::shared_ptr<VMItem> item, SnapshotResumePlan mode, std::string name, VMBundle bundle, VMConfig config)
{
    auto runner = item->runner();
    bool brought = mode != SnapshotResumePlan::leaveStopped;
    std::exception_ptr failure;
    if (brought) {
        // Has to come before the suspend, while the run still has a screen to capture.
        if (services.captureThumbnailNow)
            services.captureThumbnailNow(item);
        try {
            co_await completion([&](VMRunner::Completion done) { runner->suspend(bundle, config, std::move(done)); });
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            presentErrorAlert("Couldn't Take a Snapshot", failure, item.get());
            // A VM whose suspend failed must not be started from saved state afterwards, so the
            // resume step is switched off along with the snapshot.
            brought = false;
        }
    }
    if (!failure) {
        // An automatic prune of the same VM may still be deleting in its store. The take waits
        // until none is left, so the two don't work on the snapshots at once.
        co_await waitForSnapshotPrunes(item->id());
        // Fixed here rather than in the job, so the snapshot's date doesn't shift with the time
        // the job spends queued.
        auto date = now();
        auto taking = background(
            *m_userInitiated, storeCall("take", [bundle, name, date] { storeFor(bundle).take(name, false, date); }));
        try {
            co_await taking;
        } catch (...) {
            // Reported without leaving the task: a VM that was suspended for this snapshot still
            // has to be resumed below.
            presentErrorAlert("Couldn't Take a Snapshot", std::current_exception(), item.get());
        }
    }
    item->refresh();
    measure(item);
    m_activity.bumpSnapshotRevision(item->id());
    if (brought) {
        // Relabels the running activity instead of ending it and beginning another, so no other
        // operation can claim the VM between the snapshot and the resume.
        m_activity.update(item->id(), "Resuming…", std::nullopt);
        auto resuming = resumeAfterSnapshot(item, mode, config);
        if (auto problem = co_await resuming)
            m_prompter.presentProblem(*problem, item->id());
    }
    m_activity.end(item->id());
    item->refresh();
}

// Hands a failure back as a value instead of throwing. An empty result means either that the VM
// came back or that there was nothing to resume.
Task<std::optional<VMProblem>> AppModel::resumeAfterSnapshot(
    std::shared_ptr<VMItem> item, SnapshotResumePlan mode, VMConfig config)
{
    if (mode == SnapshotResumePlan::leaveStopped)
        co_return std::nullopt;
    auto runner = item->runner();
    // Without saved state the start below would be a fresh boot, not a resume, and a runner that
    // isn't at rest is already in use. Both cases end quietly.
    if (!item->bundle().hasSavedState() || !atRest(runner->state()))
        co_return std::nullopt;
    // The item's present config is preferred, since the item was refreshed after the snapshot. The
    // copy taken at the request serves when the config can't be read now.
    auto use = item->config() ? *item->config() : config;
    auto bundle = item->bundle();
    // Tells the runner whether the guest should run once its state is loaded. A VM that was paused
    // passes false.
    bool running = mode == SnapshotResumePlan::run;
    std::exception_ptr failure;
    try {
        co_await completion([&](VMRunner::Completion done) {
            runner->start(bundle, use, VMStartOptions { false }, running, std::move(done));
        });
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const VMProblem& problem) {
            co_return problem;
        } catch (...) {
        }
        // The problem shown is picked in order of detail: a thrown problem as it is, then the one
        // the runner recorded, then a general conversion of the exception.
        co_return runner->problem() ? *runner->problem() : InstallCoordinator::problem(failure);
    }
    // Covers a start that ended up running although the VM had been paused. If the pause fails
    // too, the error is dropped, because the VM itself is back.
    if (mode == SnapshotResumePlan::stayPaused && runner->state() == VMState::running) {
        try {
            co_await completion([&](VMRunner::Completion done) { runner->pause(std::move(done)); });
        } catch (...) {
        }
    }
    co_return std::nullopt;
}

// Waits until the VM has no prune registered. It loops because another prune may be registered
// during the wait: if A is awaited and B takes its place, the entry no longer equals A, so it is
// left alone and the next round waits for B.
Task<> AppModel::waitForSnapshotPrunes(UUID id)
{
    for (;;) {
        auto found = m_snapshotPrunes.find(id);
        if (found == m_snapshotPrunes.end())
            co_return;
        // Copied out of the map, since the entry can be replaced or erased while this coroutine is
        // suspended.
        auto prune = found->second;
        co_await prune;
        found = m_snapshotPrunes.find(id);
        if (found != m_snapshotPrunes.end() && found->second == prune)
            m_snapshotPrunes.erase(found);
    }
}

// Narrower than the check for taking a snapshot: of the control rules just the busy reason counts,
// so a running or paused VM can be restored. The restore task brings it to rest itself.
std::optional<std::string> AppModel::restoreUnavailableReason(const VMItem& item) const
{
    if (!item.config())
        return "Unavailable";
    if (isDisposable(item.id()))
        return "Changes in this run aren't kept";
    return item.runner()->controlRules(m_activity.isBusy(item.id())).busyReason();
}

void AppModel::restoreSnapshot(const VMSnapshot& snapshot, const std::shared_ptr<VMItem>& item)
{
    if (restoreUnavailableReason(*item))
        return;
    auto keep = confirmRestoreSnapshot(snapshot, *item);
    // Tests whether the question was answered, not what the answer was. No value means cancelled;
    // a value of false goes on and restores without keeping the present state.
    if (!keep)
        return;
    // Checked again because the VM can change while the question is open. The first check returns
    // silently, this one explains itself, as the person has already confirmed.
    if (auto reason = restoreUnavailableReason(*item)) {
        // Depends on the exact wording of the busy reason. If that text changes elsewhere, this
        // falls back to the general message.
        auto message = *reason == "Shutting down" ? "It's shutting down. Try again once it has stopped."
                                                  : "It's busy. Try again once it's stopped, running or paused.";
        presentErrorAlert(
            "Couldn't Restore", std::make_exception_ptr(VMProblem("Couldn't Restore", message)), item.get());
        return;
    }
    if (!m_activity.begin(item->id(), "Restoring…", false))
        return;
    m_lastScheduled = spawn(restoreTask(item, snapshot, item->bundle(), *keep));
}

// Brings the VM to rest, optionally keeps its present state as a snapshot, then swaps in the
// chosen one. A failure at one step skips the later steps that touch files, while the refresh and
// the end of the activity at the bottom still happen.
Task<> AppModel::restoreTask(std::shared_ptr<VMItem> item, VMSnapshot snapshot, VMBundle bundle, bool keepCurrent)
{
    auto runner = item->runner();
    std::exception_ptr failure;
    auto state = runner->state();
    if (!atRest(state)) {
        // Suspending is worth it only if the present state is to be kept; otherwise the run is
        // thrown away by a forced stop. The rules are asked with false for busy, because the
        // activity begun for this restore would otherwise count as busy itself.
        bool suspendFirst = keepCurrent && (state == VMState::running || state == VMState::paused)
            && runner->controlRules(false).canSaveState && item->config();
        try {
            if (suspendFirst) {
                if (services.captureThumbnailNow)
                    services.captureThumbnailNow(item);
                auto config = *item->config();
                co_await completion(
                    [&](VMRunner::Completion done) { runner->suspend(bundle, config, std::move(done)); });
            } else {
                // A paused VM is resumed before it is forced to stop. Failing to resume is
                // ignored, since the stop is tried either way and its own failure is what counts.
                if (state == VMState::paused) {
                    try {
                        co_await completion([&](VMRunner::Completion done) { runner->resume(std::move(done)); });
                    } catch (...) {
                    }
                }
                co_await completion([&](VMRunner::Completion done) { runner->forceStop(std::move(done)); });
            }
        } catch (...) {
            failure = std::current_exception();
        }
        // A completion without an error doesn't prove that the run is over. Files must not be
        // swapped beneath a live VM, so any other state is turned into a failure here.
        if (!failure && !atRest(runner->state()))
            failure = std::make_exception_ptr(VMControlError::notAllowed(VMAction::forceStop, runner->state()));
    }
    if (!failure) {
        auto keptName = VMSnapshot::keptBeforeRestoring(snapshot.name);
        co_await waitForSnapshotPrunes(item->id());
        auto date = now();
        auto restoring = background(*m_userInitiated, storeCall("restore", [=] {
            // Keeping and restoring are one job, in this order. If the take throws, the restore is
            // never reached and the present state isn't replaced.
            auto store = storeFor(bundle);
            if (keepCurrent)
                store.take(keptName, false, date);
            store.restore(snapshot.id, FileCloner::swapItems);
        }));
        try {
            co_await restoring;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure)
        presentErrorAlert("Couldn't Restore", failure, item.get());
    // Done after a failure as well, with the flag telling the item whether the contents were
    // really replaced.
    item->reload(bundle, !failure);
    item->refresh();
    measure(item);
    m_windows.refresh(item->id());
    m_activity.end(item->id());
    m_activity.bumpSnapshotRevision(item->id());
}

// The run state isn't checked, just whether another operation holds the VM. The byte count is
// there for the question and may be missing.
void AppModel::deleteSnapshot(
    const VMSnapshot& snapshot, const std::shared_ptr<VMItem>& item, std::optional<int64_t> bytes)
{
    if (m_activity.isBusy(item->id()))
        return;
    if (!confirmDeleteSnapshot(snapshot, bytes))
        return;
    if (!m_activity.begin(item->id(), "Deleting Snapshot…", false))
        return;
    m_lastScheduled = spawn(deleteSnapshotTask(item, snapshot, item->bundle()));
}

// Removes the snapshot by its id after pending prunes are through. The activity ends and the list
// and size are brought up to date even if the removal failed.
Task<> AppModel::deleteSnapshotTask(std::shared_ptr<VMItem> item, VMSnapshot snapshot, VMBundle bundle)
{
    co_await waitForSnapshotPrunes(item->id());
    auto deleting = background(*m_userInitiated, storeCall("delete", [=] { storeFor(bundle).remove(snapshot.id); }));
    try {
        co_await deleting;
    } catch (...) {
        presentErrorAlert("Couldn't Delete", std::current_exception(), item.get());
    }
    m_activity.end(item->id());
    m_activity.bumpSnapshotRevision(item->id());
    measure(item);
}

void AppModel::newVMFromSnapshot(const VMSnapshot& snapshot, const std::shared_ptr<VMItem>& item)
{
    if (m_activity.isBusy(item->id()))
        return;
    // As with taking a snapshot, just a volume known not to clone leads to the question.
    if (volumeSupportsCloning(item->bundle().url()) == false
        && !confirmFullCopyClone("A New VM", storeFor(item->bundle()).makeVMBytes(snapshot.id)))
        return;
    if (!m_activity.begin(item->id(), "Creating VM…", false))
        return;
    // For a VM called “Dev” and a snapshot called “Clean” the name asked for is “Dev – Clean”, and
    // the library settles on a free one. The folder and the VM both use the settled name.
    auto name = m_library.uniqueBundleName(item->name() + " – " + snapshot.name);
    auto destination = m_library.root / (name + "." + std::string(VMBundle::fileExtension));
    m_lastScheduled = spawn(newVMFromSnapshotTask(item, snapshot, m_library, item->bundle(), name, destination));
}

Task<> AppModel::newVMFromSnapshotTask(std::shared_ptr<VMItem> item, VMSnapshot snapshot, VMLibrary library,
    VMBundle bundle, std::string name, fs::path destination)
{
    co_await waitForSnapshotPrunes(item->id());
    std::optional<fs::path> made;
    auto making = background(*m_userInitiated, storeCall("makeVM", [=] {
        // The library folder may not exist yet, for instance when the source VM lives elsewhere.
        QuillmoorPaths::createDirectory(library.root);
        return storeFor(bundle).makeVM(snapshot.id, name, destination).first.url();
    }));
    try {
        made = co_await making;
    } catch (...) {
        presentErrorAlert("Couldn't Create the VM", std::current_exception(), item.get());
    }
    if (made) {
        // The new VM has no item until the library is read again, so the selection has to wait for
        // this. Its path is standardized below because the items' paths are compared in that form;
        // if none matches, the selection stays as it was.
        co_await reloadLibrary();
        for (auto& candidate : m_items)
            if (candidate->bundle().url() == VMBundle::standardized(*made)) {
                setSelection(candidate->id());
                break;
            }
    }
    m_activity.end(item->id());
}

// Gives the count for pruning, or nothing if this VM gets no automatic snapshot. A volume known
// not to clone is ruled out, so a start never sets off a full copy without a question.
std::optional<int64_t> AppModel::automaticSnapshotKeep(const VMItem& item) const
{
    if (!item.config() || !item.config()->snapshotPolicy.automaticBeforeStart)
        return std::nullopt;
    if (volumeSupportsCloning(item.bundle().url()) == false)
        return std::nullopt;
    return item.config()->snapshotPolicy.keep;
}

// Takes the snapshot on the calling thread before the start goes on. A failure becomes a problem
// to show and doesn't hold up the start.
std::optional<VMProblem> AppModel::automaticSnapshotBeforeStart(const std::shared_ptr<VMItem>& item)
{
    auto keep = automaticSnapshotKeep(*item);
    if (!keep)
        return std::nullopt;
    auto store = storeFor(item->bundle());
    auto clones = volumeSupportsCloning(item->bundle().url());
    // A known yes goes ahead without probing, an unknown volume is decided by the store's own
    // test, and a known no takes nothing.
    if (!(clones == true || (!clones && store.canClone())))
        return std::nullopt;
    std::optional<VMProblem> problem;
    try {
        // The callable is invoked on the spot, which is why capturing by reference is fine here
        // and not in the background variants.
        storeCall("take", [&] { store.take("", true, now()); })();
    } catch (const std::exception&) {
        problem = automaticSnapshotProblem();
        item->runner()->setProblem(problem);
    }
    m_activity.bumpSnapshotRevision(item->id());
    scheduleSnapshotPrune(item, *keep);
    return problem;
}

// The counterpart for a start that finds a prune still under way: it waits for that, then
// snapshots in the background. The clone answer and the date are worked out before the job and
// copied in.
Task<std::optional<VMProblem>> AppModel::deferredAutomaticSnapshot(std::shared_ptr<VMItem> item, int64_t keep)
{
    co_await waitForSnapshotPrunes(item->id());
    auto bundle = item->bundle();
    auto clones = volumeSupportsCloning(bundle.url());
    auto date = now();
    std::optional<VMProblem> problem;
    auto taking = background(*m_userInitiated, storeCall("take", [bundle, clones, date] {
        auto store = storeFor(bundle);
        if (!(clones == true || (!clones && store.canClone())))
            return false;
        store.take("", true, date);
        return true;
    }));
    try {
        bool taken = co_await taking;
        // Nothing was added, so neither the revision nor a prune is needed.
        if (!taken)
            co_return std::nullopt;
    } catch (const std::exception&) {
        problem = automaticSnapshotProblem();
        item->runner()->setProblem(problem);
    }
    m_activity.bumpSnapshotRevision(item->id());
    scheduleSnapshotPrune(item, keep);
    co_return problem;
}

const VMProblem& AppModel::automaticSnapshotProblem()
{
    static const VMProblem problem("No Automatic Snapshot", "The snapshot before this start couldn't be taken.");
    return problem;
}

// Chains the prunes of one VM. If P1 is still pending, P2 is built to wait for it and takes its
// place in the map, so whoever waits for P2 has waited for both.
void AppModel::scheduleSnapshotPrune(const std::shared_ptr<VMItem>& item, int64_t keep)
{
    auto id = item->id();
    Task<> earlier;
    if (auto found = m_snapshotPrunes.find(id); found != m_snapshotPrunes.end())
        earlier = found->second;
    auto prune = pruneTask(earlier, item->bundle(), keep);
    prune.start(m_queue);
    // Registered before the follow-up is spawned, because the follow-up erases the entry only if
    // it finds its own prune there.
    m_snapshotPrunes[id] = prune;
    spawn(pruneFollowUp(id, prune, item));
}

Task<> AppModel::pruneTask(Task<> earlier, VMBundle bundle, int64_t keep)
{
    // A task made without a coroutine isn't valid and stands for no earlier prune.
    if (earlier.isValid())
        co_await earlier;
    auto pruning
        = background(*m_utility, storeCall("prune", [bundle, keep] { storeFor(bundle).pruneAutomatic(keep); }));
    co_await pruning;
}

// Cleans up after one prune. It holds the item weakly so that a removed VM isn't kept alive; the
// revision goes by id and is bumped regardless. An entry that a newer prune has taken over is left
// to that one.
Task<> AppModel::pruneFollowUp(UUID id, Task<> prune, std::weak_ptr<VMItem> weak)
{
    co_await prune;
    if (auto found = m_snapshotPrunes.find(id); found != m_snapshotPrunes.end() && found->second == prune)
        m_snapshotPrunes.erase(found);
    m_activity.bumpSnapshotRevision(id);
    if (auto item = weak.lock())
        measure(item);
}

// Runs at most once per model, and just for the process holding the instance lock. The early
// returns leave the started flag unset, so a later call can still do the sweep.
void AppModel::sweepStaging(int attempt)
{
    if (m_sweepStarted || !holdsInstanceLock)
        return;
    auto launch = processStartDate();
    if (!launch)
        return;
    // Running operations and imports may own staging folders of their own, so the sweep waits for
    // a quiet moment. Beginning with 1, attempts 1 to 4 each book another after 30 seconds, and
    // the fifth gives up, about two minutes after the first.
    if (!m_activity.entries().empty() || m_activity.importing()) {
        if (attempt <= 4)
            spawn(sweepRetry(attempt));
        return;
    }
    m_sweepStarted = true;
    // Staging folders lie beside the bundles, so the parent folders are collected. The external
    // bundles from the preferences are added as well, since they may have no item at present.
    std::vector<fs::path> folders { m_library.root };
    for (auto& item : m_items)
        folders.push_back(item->bundle().url().parent_path());
    for (auto& bundle : AppPreferences::externalBundles(m_preferences))
        folders.push_back(VMBundle::standardized(bundle).parent_path());
    m_lastScheduled = spawn(sweepTask(std::move(folders), *launch));
}

Task<> AppModel::sweepRetry(int attempt)
{
    co_await sleepFor(std::chrono::seconds(30));
    sweepStaging(attempt + 1);
}

Task<> AppModel::sweepTask(std::vector<fs::path> folders, Date launch)
{
    // What a killed process was doing outside the library: its folders are swept with the rest,
    // and of an interrupted move one bundle is kept first.
    auto work = VMFileOperations::unfinishedWork(m_preferences);
    for (auto& item : work) {
        folders.push_back(item.folder);
        if (item.source)
            folders.push_back(VMBundle::standardized(*item.source).parent_path());
    }
    // Must be over before the sweep starts, as the sweep covers the same folders. The model has to
    // be owned by a shared pointer for this call.
    if (!work.empty()) {
        auto settling = VMFileOperations::settleUnfinishedWork(shared_from_this(), work);
        co_await settling;
    }
    auto sweeping = background(*m_userInitiated, [=] { return BundleStaging::sweep(folders, launch); });
    auto result = co_await sweeping;
    // The library is read again only if something was recovered. The revisions are bumped after
    // that, so that items which appeared with the reload are included.
    if (!result.recoveredSnapshots.empty() || !result.recoveredBundles.empty()) {
        co_await reloadLibrary();
        for (auto& item : m_items)
            m_activity.bumpSnapshotRevision(item->id());
    }
    // A folder named “Snapshots” needs no message. Of the others just the first is announced, so
    // recovering two differently named folders still gives one alert.
    for (auto& folder : result.recoveredSnapshots) {
        if (folder.filename() == "Snapshots")
            continue;
        m_prompter.presentProblem(
            VMProblem("Snapshots Recovered",
                "Snapshots from an interrupted restore are in “" + folder.filename().string() + "”, next to the VM."),
            std::nullopt);
        break;
    }
}

}
