/*
 * Runs a VM from a throw-away clone of its package and deletes the clone when the run ends.
 * runWithoutSaving, which shows problems, and startThrowawayCopy, which throws them, check the VM,
 * mark it busy, clone in the background and meet in startCopy. That registers the copy under a new
 * id and starts its runner, whose activity callback later leads to endRun. m_items and m_originals
 * gain and lose a copy together, and m_revision tells observers.
 */
#include "QuillmoorKit/AppModel/DisposableRuns.h"

#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/Bundles/QuillmoorPaths.h"
#include "QuillmoorKit/Rules/VMFormat.h"
#include "QuillmoorKit/Runtime/LiveDiscs.h"

namespace qm {

namespace fs = std::filesystem;

namespace {
    bool isActive(const VMItem& item)
    {
        return qm::isActive(item.runner()->state());
    }

    std::shared_ptr<DisposableRuns>& sharedRuns()
    {
        static std::shared_ptr<DisposableRuns> runs;
        return runs;
    }

    VMProblem isRunningProblem(const std::string& name)
    {
        return VMProblem("“" + name + "” Is Running", "Shut it down first, then try again.");
    }
}

DisposableRuns::DisposableRuns(AppModel& model, const fs::path& root)
    : m_model(model.weak_from_this())
    , m_clones(VMBundle::standardized(root), true)
{
}

std::shared_ptr<DisposableRuns> DisposableRuns::make(AppModel& model, const fs::path& root)
{
    auto runs = std::shared_ptr<DisposableRuns>(new DisposableRuns(model, root));
    // Copies of an earlier process (a crash, a quit during a run) are never used again. Another
    // instance's copies may still run, so only the user's one instance clears the folder.
    if (model.holdsInstanceLock)
        runs->m_clones.removeAll();
    // The hooks live on the model, so they hold the registry weakly. Once it is gone they answer
    // as if there were no copies.
    std::weak_ptr<DisposableRuns> weak = runs;
    model.services.disposableItems = [weak] {
        auto self = weak.lock();
        return self ? self->m_items : std::vector<std::shared_ptr<VMItem>> {};
    };
    // runningCopy goes by registration alone, so the runner's state is checked here too: a copy
    // that is registered but not active yet gives null.
    model.services.activeCopy = [weak](const VMItem& original) -> std::shared_ptr<VMItem> {
        auto self = weak.lock();
        auto copy = self ? self->runningCopy(original) : nullptr;
        return copy && isActive(*copy) ? copy : nullptr;
    };
    // Watches the list and the runner of each copy in it now. A copy added later isn't watched,
    // but its arrival calls `changed`, which is the moment to subscribe again.
    model.services.observeCopies = [weak](std::function<void()> changed) {
        std::vector<Subscription> subscriptions;
        auto self = weak.lock();
        if (!self)
            return subscriptions;
        subscriptions.push_back(self->observe(changed));
        for (auto& copy : self->m_items)
            subscriptions.push_back(copy->runner()->observe(changed));
        return subscriptions;
    };
    model.services.disposableLaunchProblem = [weak](const VMItem& item) -> std::optional<VMProblem> {
        auto self = weak.lock();
        return self ? self->launchProblem(item) : std::nullopt;
    };
    std::weak_ptr<AppModel> weakModel = model.weak_from_this();
    model.queue().async([weakModel] {
        if (auto self = weakModel.lock())
            self->sweepStaging(0);
    });
    return runs;
}

std::shared_ptr<DisposableRuns> DisposableRuns::launch(AppModel& model)
{
    if (!sharedRuns())
        sharedRuns() = make(model, QuillmoorPaths::disposable());
    return sharedRuns();
}

const std::shared_ptr<DisposableRuns>& DisposableRuns::shared()
{
    return sharedRuns();
}

Subscription DisposableRuns::observe(std::function<void()> changed)
{
    return m_revision.subscribe([changed = std::move(changed)](const uint64_t&) { changed(); });
}

std::shared_ptr<VMItem> DisposableRuns::original(const VMItem& copy) const
{
    auto found = m_originals.find(copy.id());
    auto model = m_model.lock();
    if (found == m_originals.end() || !model)
        return nullptr;
    return model->itemWithID(found->second);
}

// Finds a copy from its registration until endRun, even while it is still starting, which keeps a
// second request from making a second copy.
std::shared_ptr<VMItem> DisposableRuns::runningCopy(const VMItem& original) const
{
    for (auto& item : m_items)
        if (auto found = m_originals.find(item->id()); found != m_originals.end() && found->second == original.id())
            return item;
    return nullptr;
}

// Works in both directions. With a copy C of “VM”, asking about C while “VM” is active gives “VM”
// Is Running, and asking about “VM” while C is active gives Running Without Saving Changes.
std::optional<VMProblem> DisposableRuns::launchProblem(const VMItem& item) const
{
    if (isDisposable(item.id()))
        if (auto source = original(item); source && isActive(*source))
            return isRunningProblem(source->name());
    if (auto copy = runningCopy(item); copy && isActive(*copy))
        return VMProblem("Running Without Saving Changes",
            "“" + item.name() + "” is running without saving changes. Stop that run first.");
    return std::nullopt;
}

void DisposableRuns::startOrRunWithoutSaving(VMAction action, const std::shared_ptr<VMItem>& item, bool optionHeld)
{
    if (action == VMAction::start && optionHeld) {
        runWithoutSaving(item);
        return;
    }
    if (auto model = m_model.lock())
        model->perform(action, item);
}

Task<> DisposableRuns::runWithoutSaving(const std::shared_ptr<VMItem>& item)
{
    auto model = m_model.lock();
    if (!model)
        return {};
    // This comes before the launch problem, which an active copy of this VM would itself raise: a
    // repeated request brings the window forward instead of showing an error.
    if (auto copy = runningCopy(*item)) {
        model->windows().show(copy);
        return {};
    }
    if (auto problem = model->launchProblem(*item)) {
        model->prompter().presentProblem(*problem, item->id());
        return {};
    }
    if (isActive(*item)) {
        model->prompter().presentProblem(isRunningProblem(item->name()), item->id());
        return {};
    }
    // Asked only where the volume can't clone. The question comes before the activity entry
    // begins, so a refusal leaves nothing to undo.
    if (model->volumeSupportsCloning(item->bundle().url()) == false
        && !model->confirmFullCopyClone("Running Without Saving Changes", DisposableClones::cloneBytes(item->bundle())))
        return {};
    // Last of the checks, because from here on the entry must be ended, which makeClone does. If
    // the VM is already busy the request is dropped quietly.
    if (!model->activity().begin(item->id(), "Preparing…", false))
        return {};
    return model->spawn(interactiveRun(item));
}

// Expects the caller to have begun the item's activity entry. The background work gets its own
// copies of m_clones and the bundle, so it never touches the registry or the item.
Task<fs::path> DisposableRuns::makeClone(std::shared_ptr<VMItem> item)
{
    auto model = m_model.lock();
    auto clones = m_clones;
    auto bundle = item->bundle();
    auto making
        = background(model->userInitiated(), [clones, bundle] { return clones.makeClone(bundle).bundle.url(); });
    std::exception_ptr failure;
    fs::path copy;
    try {
        copy = co_await making;
    } catch (...) {
        failure = std::current_exception();
    }
    // The "Preparing…" entry ends before the copy registers, whether or not it was made.
    model->activity().end(item->id());
    if (failure)
        std::rethrow_exception(failure);
    co_return copy;
}

Task<> DisposableRuns::interactiveRun(std::shared_ptr<VMItem> item)
{
    auto self = shared_from_this();
    auto model = m_model.lock();
    std::exception_ptr failure;
    fs::path copy;
    try {
        auto making = makeClone(item);
        copy = co_await making;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        model->presentErrorAlert("Couldn't Start “" + VMFormat::isolated(item->name()) + "”", failure, item.get());
        co_return;
    }
    try {
        auto starting = startCopy(copy, item);
        co_await starting;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        model->prompter().presentProblem(InstallCoordinator::problem(failure), item->id());
}

// Checks in the same order as runWithoutSaving, but asks no full-copy question, so the clone goes
// ahead on any volume. A copy that is already registered counts as success.
Task<> DisposableRuns::startThrowawayCopy(std::shared_ptr<VMItem> item)
{
    auto self = shared_from_this();
    auto model = m_model.lock();
    if (!model)
        co_return;
    if (auto copy = runningCopy(*item)) {
        model->windows().show(copy);
        co_return;
    }
    if (auto problem = model->launchProblem(*item))
        throw DisposableRunError(problem->message());
    if (isActive(*item))
        throw DisposableRunError("“" + item->name() + "” is running. Shut it down first, then try again.");
    if (!model->activity().begin(item->id(), "Preparing…", false))
        throw DisposableRunError("“" + item->name() + "” is busy. Try again in a moment.");
    auto making = makeClone(item);
    auto copy = co_await making;
    auto starting = startCopy(copy, item);
    co_await starting;
}

Task<> DisposableRuns::startCopy(fs::path copy, std::shared_ptr<VMItem> original)
{
    return startCopyTask(std::move(copy), std::move(original));
}

// Takes over the copy on disk. Before registration a failure discards it directly; after it,
// endRun does.
Task<> DisposableRuns::startCopyTask(fs::path copy, std::shared_ptr<VMItem> original)
{
    auto self = shared_from_this();
    auto model = m_model.lock();
    if (!model)
        co_return;
    VMBundle bundle(copy);
    std::optional<VMConfig> config;
    try {
        config = bundle.readConfig();
    } catch (const std::exception&) {
    }
    if (!config) {
        m_clones.discard(bundle);
        throw DisposableRunError("The copy of “" + original->name() + "” couldn't be read.");
    }
    // Installations count towards the limit of two macOS guests. Two installations and no active
    // guest make 0 + 2, which already refuses the copy.
    if (config->guest() == GuestOS::macOS
        && model->activeMacVMCount(original->id()) + int(model->installs()->macOSInstalling.size()) >= 2) {
        m_clones.discard(bundle);
        throw VMProblem::tooManyMacVMs();
    }

    // The copied config keeps the original's id, so the item needs a random one of its own;
    // windows, prompts and m_originals tell the two apart by it.
    auto item = model->makeItem(UUID::random(), LibraryEntry { bundle, config, std::nullopt });
    auto& runner = *item->runner();
    // Copies have none of the library's guest-stop, installer or disc rules.
    runner.onGuestStopped = nullptr;
    runner.gracefulShutdown = nullptr;
    runner.installerSessionReason = nullptr;
    runner.discInMachine = nullptr;
    // The closures are stored in the runner, which the item holds. Strong captures would form a
    // cycle and the copy would never be freed.
    std::weak_ptr<DisposableRuns> weakRuns = self;
    std::weak_ptr<VMItem> weakItem = item;
    std::weak_ptr<AppModel> weakModel = model;
    runner.onActivityChange = [weakRuns, weakItem](bool active) {
        auto runs = weakRuns.lock();
        auto copy = weakItem.lock();
        if (runs && copy)
            runs->copyActivityChanged(copy, active);
    };
    auto present = [weakModel, weakItem](const VMProblem& problem) {
        auto model = weakModel.lock();
        auto copy = weakItem.lock();
        if (model && copy)
            model->prompter().presentProblem(problem, copy->id());
    };
    runner.onShutDownFailed = present;
    runner.onRestartFailed = present;
    if (auto model = weakModel.lock())
        runner.onHeldForRoom = model->heldForRoomNotice(weakItem);
    runner.restartBlocked = [weakRuns, weakItem]() -> std::optional<VMProblem> {
        auto runs = weakRuns.lock();
        auto copy = weakItem.lock();
        return runs && copy ? runs->restartBlocked(copy) : std::nullopt;
    };

    // Registered before the start, so that isDisposable and original already answer when observers
    // hear of the copy, and so that endRun finds an entry if the start fails.
    m_originals[item->id()] = original->id();
    m_items.push_back(item);
    changed();
    model->windows().show(item);

    std::exception_ptr failure;
    try {
        auto started = completion([&](VMRunner::Completion done) {
            item->runner()->start(bundle, *config, VMStartOptions { false }, true, std::move(done));
        });
        co_await started;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        endRun(item);
        std::rethrow_exception(failure);
    }
}

void DisposableRuns::copyActivityChanged(const std::shared_ptr<VMItem>& copy, bool active)
{
    // The services hear of the stop while the copy is still registered; endRun would take its
    // entry away first.
    announceRunState(copy, active);
    auto model = m_model.lock();
    if (active) {
        if (model)
            model->windows().refresh(copy->id());
    } else {
        endRun(copy);
    }
}

// Applies the start's limit again when a macOS copy restarts, this time passing the copy's own id
// to the count.
std::optional<VMProblem> DisposableRuns::restartBlocked(const std::shared_ptr<VMItem>& copy) const
{
    auto model = m_model.lock();
    if (!model || !isDisposable(copy->id()) || !copy->config() || copy->config()->guest() != GuestOS::macOS)
        return std::nullopt;
    if (model->activeMacVMCount(copy->id()) + int(model->installs()->macOSInstalling.size()) >= 2)
        return VMProblem::tooManyMacVMs();
    return std::nullopt;
}

// Hooks may be unset, so each is tested before its call. Those called through tell hear both
// changes; the other hooks are cleanup for a copy that has stopped.
void DisposableRuns::announceRunState(const std::shared_ptr<VMItem>& copy, bool active)
{
    auto model = m_model.lock();
    if (!model)
        return;
    auto& services = model->services;
    auto tell = [&](const AppServices::RunStateHook& hook) {
        if (hook)
            hook(copy, active);
    };
    tell(services.updateThumbnails);
    tell(services.guestServicesRunStateChanged);
    tell(services.guestNetworkRunStateChanged);
    LiveDiscs::Record::shared().forget(copy->id());
    if (!active) {
        model->runEnded(copy->id());
        if (services.detachSerialConsole)
            services.detachSerialConsole(copy->id());
        if (services.forgetSleepPause)
            services.forgetSleepPause(copy->id());
    }
    tell(services.autoPauseActivityChanged);
    tell(services.linuxToolsDiscRunStateChanged);
    if (!active) {
        if (services.stopRecordingIfStopped)
            services.stopRecordingIfStopped(copy);
        if (services.releaseUSBDevices)
            services.releaseUSBDevices(copy);
    }
    tell(services.memoryBalloonActivityChanged);
}

void DisposableRuns::endRun(const std::shared_ptr<VMItem>& copy)
{
    // The erased entry is the guard: a failed start and the activity callback can both come here
    // for one run. Without it the window would be closed and the files discarded twice.
    if (!m_originals.erase(copy->id()))
        return;
    std::erase_if(m_items, [&](auto& item) { return item->id() == copy->id(); });
    changed();
    auto model = m_model.lock();
    if (!model)
        return;
    model->windows().close(copy, true);
    // Passed as parameters, not captured: a coroutine copies its parameters into its frame, while
    // captures would go with the lambda at the end of this statement, before the deletion has
    // finished.
    model->spawn([](Executor* executor, DisposableClones clones, VMBundle bundle) -> Task<> {
        auto discarding = background(*executor, [clones, bundle] { clones.discard(bundle); });
        co_await discarding;
    }(&model->utility(), m_clones, copy->bundle()));
}

// Index 1, Cancel, is both the Return and the cancel button, so a stray key doesn't discard.
// confirmStopAndDiscard relies on index 0 being Stop and Discard.
Alert DisposableRuns::stopAndDiscardAlert(const VMItem& copy)
{
    Alert alert;
    alert.messageText = "Stop and Discard Changes?";
    alert.informativeText
        = "Everything that changed in “" + VMFormat::isolated(copy.name()) + "” since it started is thrown away.";
    alert.buttons = { { "Stop and Discard", true }, { "Cancel", false } };
    alert.returnButton = 1;
    alert.cancelButton = 1;
    return alert;
}

void DisposableRuns::confirmStopAndDiscard(const VMItem& copy, std::function<void(bool)> completion)
{
    auto model = m_model.lock();
    if (!model)
        return;
    model->prompter().runSheet(stopAndDiscardAlert(copy), copy.id(),
        [completion = std::move(completion)](AlertResponse response) { completion(response.button == 0); });
}

Task<> DisposableRuns::stopAfterWindowClose(bool confirmed, const std::shared_ptr<VMItem>& copy)
{
    auto model = m_model.lock();
    if (!confirmed || !model)
        return {};
    // Only stops the machine. Its change to inactive reaches endRun through the activity callback,
    // and that deletes the copy. A failed resume is ignored so that the force stop is still tried.
    return model->spawn([](std::shared_ptr<VMItem> copy) -> Task<> {
        auto runner = copy->runner();
        if (runner->state() == VMState::paused) {
            try {
                auto resuming = completion([&](VMRunner::Completion done) { runner->resume(std::move(done)); });
                co_await resuming;
            } catch (...) {
            }
        }
        try {
            auto stopping = completion([&](VMRunner::Completion done) { runner->forceStop(std::move(done)); });
            co_await stopping;
        } catch (...) {
        }
    }(copy));
}

}
