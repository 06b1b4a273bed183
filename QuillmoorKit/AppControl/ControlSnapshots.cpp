/*
 * Carries out list, take, restore, delete and clone requests on one VM. A typed reference is
 * resolved first, then the VM is claimed through the model's activity, the disk work goes to
 * `background`, and an exception is held in an exception_ptr until the claim has been released.
 * The snapshot operations release it through finishSnapshotWork; cloning ends it directly, after
 * the library has been reloaded. Stores are built from the bundle for each use, so the background
 * jobs share none with the calling code.
 */
#include "QuillmoorKit/AppControl/ControlSnapshots.h"

#include "Platform/Text/Text.h"
#include "QuillmoorKit/AppModel/VMCopies.h"
#include "QuillmoorKit/AppModel/VMFileOperations.h"
#include "QuillmoorKit/Bundles/FileCloner.h"
#include "QuillmoorKit/Library/SnapshotResumePlan.h"
#include "QuillmoorKit/Snapshots/SnapshotStore.h"

namespace qm {

namespace {

    // Lets a background lambda capture just the bundle by value and build its own store where it
    // runs.
    SnapshotStore storeFor(const VMBundle& bundle)
    {
        return SnapshotStore { bundle, FileCloner { true } };
    }

}

ControlSnapshots::ControlSnapshots(ControlDispatcher& dispatcher)
    : m_dispatcher(dispatcher)
{
}

SnapshotSummary ControlSnapshots::summary(const VMBundle& bundle, const VMSnapshot& snapshot)
{
    // The id is shown in upper case, and findSnapshot compares ids in lower case, so a copied id
    // is accepted back in either form. The size is asked of the store on each call, which means
    // one lookup per snapshot when listing.
    return { Text::uppercased(snapshot.id.text()), snapshot.name, snapshot.createdAt,
        storeFor(bundle).allocatedSize(snapshot.id) };
}

VMSnapshot ControlSnapshots::findSnapshot(const VMItem& item, const std::string& typed)
{
    auto snapshots = storeFor(item.bundle()).list();
    auto reference = Text::trimmed(typed);
    auto lower = Text::lowercased(reference);
    for (auto& snapshot : snapshots)
        if (Text::lowercased(snapshot.id.text()) == lower)
            return snapshot;
    // A shorter text such as "3fa" is not tried as an id and can only be a name. A prefix shared
    // by two ids is no error at this point: the search goes on to the names.
    if (reference.size() >= 4) {
        std::vector<VMSnapshot> prefixed;
        for (auto& snapshot : snapshots)
            if (Text::lowercased(snapshot.id.text()).starts_with(lower))
                prefixed.push_back(snapshot);
        if (prefixed.size() == 1)
            return prefixed.front();
    }
    std::vector<VMSnapshot> named;
    for (auto& snapshot : snapshots)
        if (snapshot.name == reference)
            named.push_back(snapshot);
    // Runs only when no name matched exactly. With snapshots "Base" and "base", typing "base"
    // finds one, while "BASE" finds both and is refused as ambiguous.
    if (named.empty())
        for (auto& snapshot : snapshots)
            if (Text::equalIgnoringCase(snapshot.name, reference))
                named.push_back(snapshot);
    if (named.size() == 1)
        return named.front();
    if (named.size() > 1)
        throw ControlFailure(
            "“" + item.name() + "” has several snapshots called “" + reference + "”. Use its id instead.");
    throw ControlFailure("“" + item.name() + "” has no snapshot called “" + reference + "”.");
}

std::vector<SnapshotSummary> ControlSnapshots::listSnapshots(std::shared_ptr<VMItem> item)
{
    std::vector<SnapshotSummary> summaries;
    for (auto& snapshot : storeFor(item->bundle()).list())
        summaries.push_back(summary(item->bundle(), snapshot));
    return summaries;
}

// Once an activity has begun, success and failure both have to come through here before the
// operation returns or throws, or the VM stays marked busy. The item is refreshed after failures
// too, because a failed restore may already have added its safety snapshot.
void ControlSnapshots::finishSnapshotWork(AppModel& model, const std::shared_ptr<VMItem>& item)
{
    model.activity().end(item->id());
    model.activity().bumpSnapshotRevision(item->id());
    item->refresh();
    item->refreshAllocatedBytes();
}

Task<SnapshotSummary> ControlSnapshots::createSnapshot(std::shared_ptr<VMItem> item, std::optional<std::string> name)
{
    auto model = m_dispatcher.model();
    // The refusals up to and including begin throw without cleanup, as no activity has been
    // claimed yet.
    if (auto reason = model->snapshotUnavailableReason(*item))
        throw ControlFailure("Can't take a snapshot of “" + item->name()
            + "”: " + reasonClause(model->activity(), item->id(), *reason, item->runner()->state()) + ".");
    if (!item->config())
        throw ControlFailure("“" + item->name() + "” can't be opened.");
    if (!model->activity().begin(item->id(), "Taking Snapshot…", false))
        throw ControlFailure(busyText(model->activity(), item->id(), item->name()));
    auto config = *item->config();
    auto bundle = item->bundle();
    auto runner = item->runner();
    // Decided before the suspend below, since afterwards the runner's state no longer tells what
    // the VM was doing.
    auto plan = snapshotResumePlan(runner->state());
    std::exception_ptr failure;
    if (plan != SnapshotResumePlan::leaveStopped) {
        if (model->services.captureThumbnailNow)
            model->services.captureThumbnailNow(item);
        try {
            co_await completion([&](VMRunner::Completion done) { runner->suspend(bundle, config, std::move(done)); });
        } catch (...) {
            failure = std::current_exception();
        }
        // A failed suspend ends the operation here: nothing has been taken, and no resume is
        // attempted.
        if (failure) {
            finishSnapshotWork(*model, item);
            std::rethrow_exception(failure);
        }
    }
    // The claim is already held while waiting, so no other claimed operation can slip in, and the
    // take doesn't run alongside this VM's prunes.
    auto pruning = model->waitForSnapshotPrunes(item->id());
    co_await pruning;
    auto date = model->now();
    auto requested = name.value_or("");
    std::optional<VMSnapshot> taken;
    auto taking = background(model->userInitiated(),
        [bundle, requested, date] { return storeFor(bundle).take(requested, false, date).first; });
    try {
        taken = co_await taking;
    } catch (...) {
        // C++ doesn't allow co_await in a catch handler, so the exception is parked. The resume
        // has to follow even a failed take, or a VM suspended for the snapshot would stay
        // suspended.
        failure = std::current_exception();
    }
    auto resuming = model->resumeAfterSnapshot(item, plan, config);
    auto problem = co_await resuming;
    finishSnapshotWork(*model, item);
    // Checked before the resume problem, whose message says that the snapshot was taken. Past this
    // line `taken` holds a value.
    if (failure)
        std::rethrow_exception(failure);
    if (problem)
        throw ControlFailure(
            "The snapshot was taken, but “" + item->name() + "” couldn't resume: " + problem->message());
    co_return summary(bundle, *taken);
}

Task<> ControlSnapshots::restoreSnapshot(std::shared_ptr<VMItem> item, std::string reference)
{
    auto model = m_dispatcher.model();
    // Resolved before anything is claimed or suspended, so a mistyped reference leaves a running
    // VM undisturbed.
    auto snapshot = findSnapshot(*item, reference);
    if (model->isDisposable(item->id()) || !item->config())
        throw ControlFailure("“" + item->name() + "” can't be restored.");
    if (auto reason = model->restoreUnavailableReason(*item))
        throw ControlFailure("Can't restore “" + item->name()
            + "” now: " + reasonClause(model->activity(), item->id(), *reason, item->runner()->state())
            + ". Try again in a moment.");
    auto runner = item->runner();
    // A VM at rest needs no suspend. Any other must have a driver, be running or paused and be
    // able to save its state; otherwise the request is refused before the activity begins.
    if (!isAtRest(runner->state())) {
        auto rules = runner->controlRules(false);
        bool suspendable = runner->driver() && (rules.state == VMState::running || rules.state == VMState::paused)
            && rules.canSaveState;
        if (!suspendable)
            throw ControlFailure("Shut down “" + item->name() + "” first, then try again.");
    }
    if (!model->activity().begin(item->id(), "Restoring…", false))
        throw ControlFailure(busyText(model->activity(), item->id(), item->name()));
    auto bundle = item->bundle();
    std::exception_ptr failure;
    if (!isAtRest(runner->state()) && item->config()) {
        if (model->services.captureThumbnailNow)
            model->services.captureThumbnailNow(item);
        auto config = *item->config();
        try {
            co_await completion([&](VMRunner::Completion done) { runner->suspend(bundle, config, std::move(done)); });
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Skipped when the suspend failed, so the disk isn't replaced under a VM that may still be
    // running.
    if (!failure) {
        auto keptName = VMSnapshot::keptBeforeRestoring(snapshot.name);
        auto date = model->now();
        auto id = snapshot.id;
        auto restoring = background(model->userInitiated(), [bundle, keptName, date, id] {
            auto store = storeFor(bundle);
            // Keeps the present state as a snapshot of its own first. If this throws, restore
            // isn't reached and the current files stay in place.
            store.take(keptName, false, date);
            store.restore(id, FileCloner::swapItems);
        });
        try {
            co_await restoring;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    finishSnapshotWork(*model, item);
    // The bundle is reloaded after a failure too, with the flag telling whether the restore went
    // through. Unlike createSnapshot, nothing here resumes the VM.
    item->reload(bundle, !failure);
    item->refresh();
    model->windows().refresh(item->id());
    if (failure)
        std::rethrow_exception(failure);
}

Task<> ControlSnapshots::deleteSnapshot(std::shared_ptr<VMItem> item, std::string reference)
{
    auto model = m_dispatcher.model();
    auto snapshot = findSnapshot(*item, reference);
    if (!model->activity().begin(item->id(), "Deleting Snapshot…", false))
        throw ControlFailure(busyText(model->activity(), item->id(), item->name()));
    // Waits with the claim held, as createSnapshot does.
    auto pruning = model->waitForSnapshotPrunes(item->id());
    co_await pruning;
    auto bundle = item->bundle();
    auto id = snapshot.id;
    std::exception_ptr failure;
    auto deleting = background(model->userInitiated(), [bundle, id] { storeFor(bundle).remove(id); });
    try {
        co_await deleting;
    } catch (...) {
        failure = std::current_exception();
    }
    finishSnapshotWork(*model, item);
    if (failure)
        std::rethrow_exception(failure);
}

Task<std::shared_ptr<VMItem>> ControlSnapshots::clone(std::shared_ptr<VMItem> item, std::optional<std::string> name)
{
    auto model = m_dispatcher.model();
    if (auto reason = VMCopies::cloneUnavailableReason(*model, *item))
        throw ControlFailure("“" + item->name()
            + "” can't be cloned right now: " + reasonClause(model->activity(), item->id(), *reason) + ".");
    // A blank name counts as none: "  " leaves this empty, while " Copy " becomes "Copy".
    std::optional<std::string> requested;
    if (name && !Text::trimmed(*name).empty())
        requested = Text::trimmed(*name);
    // Canceled as the menu's clone is: from its bar, and by a quit that doesn't wait for it.
    auto flag = model->activity().begin(item->id(), "Cloning…", true);
    if (!flag)
        throw ControlFailure(busyText(model->activity(), item->id(), item->name()));
    auto report = model->activity().progressReporter(item->id(), flag);
    auto library = model->library();
    auto bundle = item->bundle();
    std::exception_ptr failure;
    std::filesystem::path made;
    auto& preferences = model->preferences();
    // The name is copied into the closure, so a rename during the copy doesn't change what
    // copyPackage is given.
    auto copying
        = background(model->userInitiated(), [library, bundle, requested, report, &preferences, name = item->name()] {
              return VMCopies::copyPackage(preferences, library, bundle, name, requested, "Cloning…", report);
          });
    try {
        made = co_await copying;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        model->activity().end(item->id());
        // A cancellation gets its own message, chosen by the flag's cause; other failures are
        // rethrown as they came.
        if (VMFileOperations::isCancelled(failure))
            throw ControlFailure(flag->cause() == CancelFlag::Cause::quit
                    ? "Quillmoor quit before “" + item->name() + "” was cloned, and nothing of the copy was kept."
                    : "The clone was canceled.");
        std::rethrow_exception(failure);
    }
    // The claim on the original lasts until the reload is done, because the new item can be found
    // only once the library lists it.
    auto reloading = model->reloadLibrary();
    co_await reloading;
    model->activity().end(item->id());
    // The copy is recognised by its path, since copyPackage returns that and not an id. If no
    // listed item has the path, the copy exists on disk but the caller gets the failure below.
    for (auto& candidate : model->itemList())
        if (candidate->bundle().url().string() == made.string()) {
            model->setSelection(candidate->id());
            co_return candidate;
        }
    throw ControlFailure("The clone was made but couldn't be opened.");
}

Task<std::optional<std::string>> ControlSnapshots::knownIPAddress(std::shared_ptr<VMItem> item)
{
    // Without a provider the answer is nullopt, not a failure.
    if (m_dispatcher.guestAddress)
        co_return m_dispatcher.guestAddress(*item);
    co_return std::nullopt;
}

}
