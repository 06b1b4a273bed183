// Launch checks, starts, VM actions, the tasks that carry them out, and the run-state fan-out.
#include "Platform/Core/Logger.h"
#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/AppModel/InstallerSessions.h"
#include "QuillmoorKit/AppModel/VMFileOperations.h"
#include "QuillmoorKit/Configuration/VMRunEngine.h"
#include "QuillmoorKit/Configuration/VMSupport.h"
#include "QuillmoorKit/Downloads/InstallerSession.h"
#include "QuillmoorKit/EngineDriver/QEMUDriver.h"
#include "QuillmoorKit/Library/SavedStateRestore.h"
#include "QuillmoorKit/Provisioning/CloudInitSeed.h"
#include "QuillmoorKit/Rules/ShutDownLapse.h"
#include "QuillmoorKit/Rules/VMSpecLimits.h"
#include "QuillmoorKit/Runtime/LiveDiscs.h"

namespace qm {

namespace {
    bool itemIsActive(const VMItem& item)
    {
        return qm::isActive(item.runner()->state());
    }
    // A VM whose config can't be read counts as not macOS, so it takes no place in the limit on
    // macOS VMs.
    bool isMacOS(const VMItem& item)
    {
        return item.config() && item.config()->guest() == GuestOS::macOS;
    }
}

// Returns the first obstacle it meets, or nothing. The order matters: config-dependent checks come
// after the one for a readable config, and lasting obstacles come before passing ones such as a
// busy VM. Asking changes nothing, so it can be called without starting anything.
std::optional<VMProblem> AppModel::launchProblem(const VMItem& item) const
{
    if (!itemIsActive(item) && services.quitLaunchProblem)
        if (auto problem = services.quitLaunchProblem(item))
            return problem;
    if (!item.config())
        return VMProblem("Can't Open “" + item.name() + "”", item.problem().value_or("Its settings can't be read."));
    // A package from outside was checked when it was admitted; links added since count as well.
    if (auto problem = VMFileOperations::outsideLinksProblem(*this, item))
        return problem;
    const auto& config = *item.config();
    if (!config.isInstalled()) {
        // A failure with an empty text is still a failure, just one without details. That is why
        // the optional is tested first and the text separately.
        if (auto failure = installFailure(item))
            return VMProblem("Install Failed",
                "“" + config.name() + "” didn't finish installing, so it can't start."
                    + (failure->empty() ? "" : " " + *failure)
                    + " Try Again, in its window or in the library, installs it again.");
        return VMProblem("Still Installing", "“" + config.name() + "” starts when its installation finishes.");
    }
    // A config for QEMU depends on the engine being set up, and an installed service hook takes
    // the place of the driver's own check. The other configs need the host to support Apple's
    // virtualization for that guest, with a message of its own for macOS.
    if (VMRunEngines::forConfig(config) == VMRunEngine::qemu) {
        auto needed = services.engineNeededProblem ? services.engineNeededProblem(config)
                                                   : QEMUDriver::engineNeededProblem(config);
        if (needed)
            return needed;
    } else if (VMSupport::engine(config.guest(), m_host.arch, m_host.arch) != VMEngine::appleVirtualization) {
        if (config.guest() == GuestOS::macOS)
            return InstallCoordinator::needsAppleSilicon();
        return VMProblem("Can't Run on This Computer", "This computer can't run “" + config.name() + "”.");
    }
    std::string messages;
    // Warnings are passed over. Blocking issues are joined with a space, so that one alert names
    // everything that has to be changed.
    for (auto& issue : VMSpecLimits::issues(config.spec, m_host.cpuCount, m_host.memoryMB)) {
        if (!issue.isBlocking())
            continue;
        messages += (messages.empty() ? "" : " ") + VMSpecLimits::message(issue);
    }
    if (!messages.empty())
        return VMProblem("Settings Don't Fit This Computer", messages);
    if (m_activity.isBusy(item.id()))
        return m_activity.busyProblem(item.id(), config.name());
    if (services.disposableLaunchProblem)
        if (auto problem = services.disposableLaunchProblem(item))
            return problem;
    // This VM is left out of the count, or one that is already active would stand in its own way.
    // One other macOS VM running and one being installed make 2 and refuse the start; with one of
    // them alone it may become the second.
    if (config.guest() == GuestOS::macOS && activeMacVMCount(item.id()) + int(m_installs->macOSInstalling.size()) >= 2)
        return VMProblem::tooManyMacVMs();
    return std::nullopt;
}

// Three answers in one: nothing means not failed, an empty string means failed without a message,
// and other text is the message.
std::optional<std::string> AppModel::installFailure(const VMItem& item) const
{
    const auto& config = item.config();
    if (!config || config->isInstalled())
        return std::nullopt;
    auto phase = m_installs->phases.get().find(item.id());
    if (phase != m_installs->phases.get().end()) {
        // What the installs report now goes before what the config recorded. While a second try is
        // under way its phase isn't failed, so the error of the first try is not shown.
        if (phase->second.kind != InstallPhase::Kind::failed)
            return std::nullopt;
        return phase->second.problem ? phase->second.problem->message() : std::string();
    }
    if (config->pendingInstall && config->pendingInstall->lastError)
        return *config->pendingInstall->lastError;
    return std::nullopt;
}

bool AppModel::isStartingMacOS(const UUID& id) const
{
    auto found = m_startingMacOS.find(id);
    return found != m_startingMacOS.end() && found->second > 0;
}

// Two overlapping starts give 2; the first to end leaves 1 and the second 0, which removes the
// entry. A missing entry reads as 0, so no entry stays at zero or below.
void AppModel::markStartingMacOS(const UUID& id, int change)
{
    // A count per VM rather than a set: a start scheduled while an earlier one of the same VM is
    // still ending keeps the VM counted until both have ended.
    if ((m_startingMacOS[id] += change) <= 0)
        m_startingMacOS.erase(id);
}

// Counts a VM once, even if it is both active and marked as starting. The caller adds installs
// under way, which aren't part of this number.
int AppModel::activeMacVMCount(const std::optional<UUID>& excluded) const
{
    int count = 0;
    for (auto& item : m_items) {
        if ((excluded && item->id() == *excluded) || !isMacOS(*item))
            continue;
        // A start that has been scheduled doesn't show in the runner's state yet. Without the
        // mark, two starts in quick succession could both pass the limit.
        if (itemIsActive(*item) || isStartingMacOS(item->id()))
            ++count;
    }
    // Disposable copies are not in the list of items, so they need a pass of their own.
    for (auto& copy : disposableItems()) {
        if ((excluded && copy->id() == *excluded) || !isMacOS(*copy))
            continue;
        if (itemIsActive(*copy))
            ++count;
    }
    return count;
}

// The same limit applied to a restart. The VM itself is excluded because it is giving up the very
// place it takes again.
std::optional<VMProblem> AppModel::macRestartProblem(const VMItem& item) const
{
    if (!isMacOS(item))
        return std::nullopt;
    if (activeMacVMCount(item.id()) + int(m_installs->macOSInstalling.size()) >= 2)
        return VMProblem::tooManyMacVMs();
    return std::nullopt;
}

// Checks, asks what has to be asked, prepares the config and schedules the start task; it returns
// before the VM runs. The questions come before the first change to the bundle, except that
// discarding saved state is itself an answer to one.
void AppModel::start(const std::shared_ptr<VMItem>& item, bool recovery)
{
    auto& runner = *item->runner();
    // Said, not kept on the card: the VM may start again once the quit is given up.
    if (!itemIsActive(*item) && services.quitLaunchProblem)
        if (auto problem = services.quitLaunchProblem(*item)) {
            m_prompter.presentProblem(*problem, item->id());
            return;
        }
    if (auto problem = launchProblem(*item)) {
        runner.reportProblem(*problem);
        if (problem->recovery().kind != VMProblem::Recovery::Kind::retry) {
            m_prompter.presentProblem(*problem, item->id());
            return;
        }
        // Starting again is what mends it (setting the engine up once more): the alert offers that.
        Alert alert;
        alert.style = Alert::Style::warning;
        alert.messageText = problem->title();
        alert.informativeText = problem->message();
        alert.buttons = { { "OK", false }, { "Try Again", false } };
        // The sheet can stay open for long, so the model and the VM are held weakly and a choice
        // made after either is gone does nothing. Button 1 is Try Again, which runs through every
        // check once more.
        m_prompter.runSheet(
            alert, item->id(), [weak = weak_from_this(), item = std::weak_ptr(item), recovery](AlertResponse response) {
                auto self = weak.lock();
                auto vm = item.lock();
                if (self && vm && response.button == 1)
                    self->start(vm, recovery);
            });
        return;
    }
    // For a VM that is already active, a start just brings its window forward.
    if (itemIsActive(*item)) {
        appLogger("runner").info("start %s: already %s; showing its window", item->name().c_str(),
            std::string(toString(runner.state())).c_str());
        m_windows.show(item);
        m_windows.refresh(item->id());
        return;
    }
    if (!item->config())
        return;
    // A template isn't run itself; the service decides what a start means for it. A disposable
    // copy can carry the same flag and is let through to run.
    if (item->config()->isTemplate && !isDisposable(item->id())) {
        if (services.startTemplate)
            services.startTemplate(item, true, recovery);
        return;
    }
    // The bundle may have changed on disk, and the questions about saved state below rely on what
    // the item knows.
    item->refresh();
    if (!InstallerSessions::confirmEmptyDiskSavedState(*this, item, recovery))
        return;
    // A copy taken after the refresh. The changes for this start are made to it, and the same copy
    // is handed to the start task.
    VMConfig config = *item->config();

    // A recovery start doesn't use the saved state, so it isn't checked against the config. Saved
    // state without readable details isn't checked here either.
    if (item->hasSavedState() && !recovery) {
        if (auto info = item->bundle().readSavedStateInfo()) {
            if (auto reason = info->incompatibility(config)) {
                auto answer
                    = m_prompter.runModal(discardSavedStateAlert(*item, reason, SavedStateRestore::discardButtonTitle));
                if (answer.button != 0)
                    return;
                discardSavedState(item);
                // The discard can fail. Going on would then start from the state just found
                // incompatible, so the start ends here.
                if (item->hasSavedState())
                    return;
            }
        }
    }

    std::optional<VMProblem> snapshotProblem;
    std::optional<int64_t> deferredSnapshot;
    // A prune is still working on this VM's store, and waiting for it here would block the caller.
    // Only the count is noted, and the start task takes the snapshot after the prune. With no
    // prune pending it is taken right away.
    if (m_snapshotPrunes.count(item->id()))
        deferredSnapshot = automaticSnapshotKeep(*item);
    else
        snapshotProblem = automaticSnapshotBeforeStart(item);
    InstallerSession::markForStart(config, item->bundle().diskAllocatedSize());
    item->saveConfig(config);
    // Kept with the VM once the launch has succeeded (VMRunner::onLaunched): a start that fails
    // isn't a run.
    config.stampStart(now());
    m_windows.show(item);
    // Looked up on the bundle after a possible discard. It decides whether the task shows
    // “Resuming…” and whether a failure may be blamed on the saved state.
    bool resume = !recovery && item->bundle().hasSavedState();
    // Counted before the task is spawned, so that the next start already sees this one. The start
    // task takes the mark back at its end.
    if (config.guest() == GuestOS::macOS)
        markStartingMacOS(item->id(), 1);
    // Bridges the time until the runner is asked to start, when its state doesn't yet tell of the
    // start.
    m_pendingStarts.insert(item->id());
    m_lastScheduled = spawn(startTask(item, resume, config, recovery, snapshotProblem, deferredSnapshot));
}

Task<> AppModel::launch(std::shared_ptr<VMItem> item, VMConfig config, bool recovery)
{
    auto runner = item->runner();
    auto bundle = item->bundle();
    // The pending mark is dropped in the same step that calls the runner, with no suspension in
    // between, so no other task on this queue sees a gap.
    co_await completion([&](VMRunner::Completion done) {
        runner->start(bundle, config, VMStartOptions { recovery }, true, std::move(done));
        // The runner says it starts from here on.
        m_pendingStarts.erase(item->id());
    });
}

// Takes a deferred snapshot, launches, then sorts out a failure. A failed snapshot doesn't stop
// the launch; its problem is carried along and reported after the start has succeeded.
Task<> AppModel::startTask(std::shared_ptr<VMItem> item, bool resume, VMConfig config, bool recovery,
    std::optional<VMProblem> snapshotProblem, std::optional<int64_t> deferredSnapshot)
{
    auto& runner = *item->runner();
    bool countedMacOS = config.guest() == GuestOS::macOS;
    std::exception_ptr failure;
    if (deferredSnapshot) {
        auto taking = deferredAutomaticSnapshot(item, *deferredSnapshot);
        snapshotProblem = co_await taking;
    }
    try {
        auto launching = launch(item, config, recovery);
        if (!resume) {
            co_await launching;
        } else {
            // A resume holds the activity while it loads. If another operation has the VM, the
            // busy problem is thrown into the outer handler and shown like other failures.
            if (!m_activity.begin(item->id(), "Resuming…", false))
                throw VMActivity::busyProblem();
            try {
                co_await launching;
            } catch (...) {
                // The activity doesn't end by itself, so it is ended on this path before the error
                // goes on to the outer handler.
                m_activity.end(item->id());
                throw;
            }
            m_activity.end(item->id());
        }
    } catch (...) {
        failure = std::current_exception();
    }

    if (!failure) {
        // The runner cleared its problem when the start began; a failed automatic snapshot must
        // still be seen.
        if (snapshotProblem && runner.problem() != snapshotProblem)
            runner.reportProblem(*snapshotProblem);
        item->refresh();
        if (countedMacOS)
            markStartingMacOS(item->id(), -1);
        co_return;
    }

    std::optional<VMProblem> problem;
    try {
        std::rethrow_exception(failure);
    } catch (const VMProblem& thrown) {
        problem = thrown;
    } catch (...) {
        // The runner's own record usually says more than a converted exception, so it is preferred
        // unless a complete problem was thrown. One branch always fills the value used below.
        problem = runner.problem() ? *runner.problem() : problemForError(failure);
    }
    // The runner may have reported the same problem already; it isn't reported a second time.
    if (runner.problem() != problem)
        runner.reportProblem(*problem);
    item->refresh();

    // Discarding is offered only if the problem concerns the saved state and that state is still
    // there. If the person declines, no second alert follows.
    if (SavedStateRestore::concernsSavedState(*problem, resume) && item->bundle().hasSavedState()) {
        auto reason = problem->title() + ". " + SavedStateRestore::message;
        if (confirmDiscardSavedState(*item, reason, problem->underlying())) {
            discardSavedState(item);
            // Start again only once the state is really gone, or the same failure would come back.
            // The old problem is cleared first so it doesn't linger beside the new start.
            if (!item->hasSavedState()) {
                runner.setProblem(std::nullopt);
                start(item, recovery);
            }
        }
    } else {
        m_prompter.presentProblem(*problem, item->id());
    }
    item->refresh();
    // Comes after the possible new start above on purpose: that one raises the count to 2, and
    // this brings it back to 1, so the VM keeps its place throughout.
    if (countedMacOS)
        markStartingMacOS(item->id(), -1);
}

// A refused control action brings its own wording, and anything else gets the general conversion.
// Rethrowing is how the type behind the pointer is found out.
VMProblem AppModel::problemForError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const VMControlError& refused) {
        return refused.problem();
    } catch (...) {
        return InstallCoordinator::problem(error);
    }
}

// Lets the action tasks simply throw, as whatever escapes is shown here against the VM. The item
// is refreshed after success and failure alike.
Task<> AppModel::runReportingProblems(std::shared_ptr<VMItem> item, Task<> operation)
{
    try {
        co_await operation;
    } catch (...) {
        m_prompter.presentProblem(problemForError(std::current_exception()), item->id());
    }
    item->refresh();
}

// Throws the busy problem if the VM is taken. The activity is ended before an error is passed on,
// so a failed resume doesn't leave the VM marked as busy.
Task<> AppModel::resumeTask(std::shared_ptr<VMItem> item)
{
    if (!m_activity.begin(item->id(), "Resuming…", false))
        throw VMActivity::busyProblem();
    auto runner = item->runner();
    try {
        co_await completion([&](VMRunner::Completion done) { runner->resume(std::move(done)); });
    } catch (...) {
        m_activity.end(item->id());
        throw;
    }
    m_activity.end(item->id());
}

// A paused guest can't answer a request to shut down, so it is resumed first. If that fails, the
// error leaves the task and no request is sent.
Task<> AppModel::shutDownPausedTask(std::shared_ptr<VMItem> item, bool sayIfIgnored)
{
    auto runner = item->runner();
    co_await completion([&](VMRunner::Completion done) { runner->resume(std::move(done)); });
    runner->shutDown();
    if (sayIfIgnored)
        noteAskedRequest(*item);
}

// Begins no activity, unlike resuming and suspending, because a forced stop must also work while
// another operation holds the VM.
Task<> AppModel::forceStopTask(std::shared_ptr<VMItem> item)
{
    auto runner = item->runner();
    co_await completion([&](VMRunner::Completion done) { runner->forceStop(std::move(done)); });
}

Task<> AppModel::pauseTask(std::shared_ptr<VMItem> item)
{
    auto runner = item->runner();
    co_await completion([&](VMRunner::Completion done) { runner->pause(std::move(done)); });
}

// Works with the config as it was when the action was chosen. The activity is ended on both ways
// out.
Task<> AppModel::suspendTask(std::shared_ptr<VMItem> item, VMConfig config)
{
    if (!m_activity.begin(item->id(), "Suspending…", false))
        throw VMActivity::busyProblem();
    auto runner = item->runner();
    auto bundle = item->bundle();
    try {
        co_await completion([&](VMRunner::Completion done) { runner->suspend(bundle, config, std::move(done)); });
    } catch (...) {
        m_activity.end(item->id());
        throw;
    }
    m_activity.end(item->id());
}

void AppModel::restart(const std::shared_ptr<VMItem>& item, const VMConfig& config)
{
    std::weak_ptr<VMItem> weak = item;
    // Called by the runner when it needs the config for the new run, so settings changed in the
    // meantime are picked up. The config passed in serves if the VM is gone or its config can't be
    // read.
    item->runner()->restart(item->bundle(), [weak, config] {
        if (auto alive = weak.lock(); alive && alive->config())
            return *alive->config();
        return config;
    });
    noteAskedRequest(*item);
}

// Remembers by number which shutdown request a person made. If the runner isn't shutting down
// there is no request to remember, so this has to be called after the request was sent.
void AppModel::noteAskedRequest(const VMItem& item)
{
    auto& runner = *item.runner();
    if (runner.isShuttingDown())
        m_askedRequests[item.id()] = runner.shutDownRequest().generation;
}

// The flag says whether to ask the person later if the guest ignores the request. A failure to
// send it is shown here, not thrown to the caller.
void AppModel::requestShutDown(const std::shared_ptr<VMItem>& item, bool sayIfIgnored)
{
    auto& runner = *item->runner();
    // Resuming takes time, so a paused VM goes through a task. If a request is already under way,
    // the call goes straight to the runner.
    if (runner.state() == VMState::paused && !runner.isShuttingDown()) {
        m_lastScheduled = spawn(runReportingProblems(item, shutDownPausedTask(item, sayIfIgnored)));
        return;
    }
    try {
        runner.shutDown();
        if (sayIfIgnored)
            noteAskedRequest(*item);
    } catch (...) {
        m_prompter.presentProblem(problemForError(std::current_exception()), item->id());
    }
}

void AppModel::shutDownToClose(const std::shared_ptr<VMItem>& item)
{
    if (m_activity.isBusy(item->id())) {
        m_prompter.presentProblem(VMActivity::busyProblem(), item->id());
        return;
    }
    // The window now waits on whatever request is under way, one a person made included.
    m_askedRequests.erase(item->id());
    requestShutDown(item, false);
}

// Asks about a forced stop when the guest hasn't answered in time, but only for a request that was
// noted. If 3 was noted and the runner is now at request 4, the numbers differ and nothing is
// asked.
void AppModel::shutDownLapsed(const std::shared_ptr<VMItem>& item)
{
    auto& runner = *item->runner();
    auto asked = m_askedRequests.find(item->id());
    if (asked == m_askedRequests.end() || asked->second != runner.shutDownRequest().generation)
        return;
    // Removed before the question is put, so one request leads to one question at most.
    m_askedRequests.erase(asked);
    auto prompt = ShutDownLapse::prompt(item->name(), runner.hasPendingRestart());
    Alert alert;
    alert.style = Alert::Style::warning;
    alert.messageText = prompt.message;
    alert.informativeText = prompt.informative;
    alert.buttons = { { prompt.buttons[0], true }, { prompt.buttons[1] } };
    alert.cancelButton = 1;
    std::weak_ptr<AppModel> weak = weak_from_this();
    std::weak_ptr<VMItem> weakItem = item;
    auto run = runner.runNumber();
    // The question belongs to a single run. The run number tells a VM that has stopped and started
    // again from the one that ignored the request, which the state alone can't do.
    auto stillThatRun = [run](const VMItem& vm) {
        auto& runner = *vm.runner();
        return runner.runNumber() == run && isActive(runner.state());
    };
    // In a turn of its own: an alert of its own runs modally, and the runner is mid-change now.
    m_queue.async([weak, weakItem, alert, stillThatRun] {
        auto self = weak.lock();
        auto item = weakItem.lock();
        // Checked again because the run may have ended before the queue got to this turn.
        if (!self || !item || !stillThatRun(*item))
            return;
        auto closer = std::make_shared<PromptCloser>();
        // The new closer is stored before the earlier sheet is closed. If closing it calls its
        // handler, that handler finds another closer in the map and leaves the entry alone.
        if (auto earlier = std::exchange(self->m_lapsePrompts[item->id()], closer))
            earlier->close();
        self->m_prompter.runClosableSheet(
            alert, item->id(),
            [weak, weakItem, closer, stillThatRun](AlertResponse response) {
                auto self = weak.lock();
                auto item = weakItem.lock();
                if (!self || !item)
                    return;
                if (auto open = self->m_lapsePrompts.find(item->id());
                    open != self->m_lapsePrompts.end() && open->second == closer)
                    self->m_lapsePrompts.erase(open);
                // The guest may have stopped after all while the question was open, and the VM may
                // run again since: Force Stop is for the run that ignored the request.
                if (response.button == 0 && !closer->isClosed() && stillThatRun(*item))
                    self->perform(VMAction::forceStop, item);
            },
            closer);
    });
}

// The entry is taken out of the map before its sheet is closed, so the sheet's handler finds
// nothing left to erase.
void AppModel::runEnded(const UUID& vm)
{
    m_askedRequests.erase(vm);
    // A question about the run that just ended has nothing left to ask.
    if (auto open = m_lapsePrompts.extract(vm))
        open.mapped()->close();
}

// The entry point for the VM actions. Those that take time become tasks whose errors are reported
// centrally; shutting down and restarting are called directly and report their own.
void AppModel::perform(VMAction action, const std::shared_ptr<VMItem>& item)
{
    auto& runner = *item->runner();
    // Resume on a VM that isn't paused means going on from saved state, which is a start with all
    // its checks.
    if (action == VMAction::start || (action == VMAction::resume && runner.state() != VMState::paused)) {
        start(item, false);
        return;
    }
    // A forced stop is let through as the way out when another operation hangs.
    if (action != VMAction::forceStop && m_activity.isBusy(item->id())) {
        m_prompter.presentProblem(VMActivity::busyProblem(), item->id());
        return;
    }
    auto schedule
        = [&](Task<> operation) { m_lastScheduled = spawn(runReportingProblems(item, std::move(operation))); };
    switch (action) {
    // Handled above already; the case is here so that the switch names the action.
    case VMAction::start:
        break;
    case VMAction::shutDown:
        requestShutDown(item, true);
        break;
    case VMAction::forceStop:
        schedule(forceStopTask(item));
        break;
    case VMAction::pause:
        schedule(pauseTask(item));
        break;
    case VMAction::resume:
        schedule(resumeTask(item));
        break;
    case VMAction::suspend:
        // Changes in a disposable run aren't kept, so there is nothing to save the state for.
        if (!item->config() || isDisposable(item->id()))
            return;
        // Asked before the thumbnail and the task, so a refusal leaves the VM running untouched.
        if (auto problem = checkSpaceToSuspend(*item)) {
            m_prompter.presentProblem(*problem, item->id());
            return;
        }
        if (services.captureThumbnailNow)
            services.captureThumbnailNow(item);
        schedule(suspendTask(item, *item->config()));
        break;
    case VMAction::restart:
        if (!item->config())
            return;
        try {
            // Called directly rather than as a task, so the reporting wrapper doesn't cover it and
            // errors have to be caught here.
            restart(item, *item->config());
        } catch (...) {
            m_prompter.presentProblem(problemForError(std::current_exception()), item->id());
        }
        break;
    }
}

// Spreads a change between active and inactive to everything that follows the run. On an end the
// item is brought up to date first, so the hooks called afterwards see its new state. Hooks that
// aren't set are skipped.
void AppModel::announceRunState(const std::shared_ptr<VMItem>& item, bool active)
{
    auto call = [&](const AppServices::RunStateHook& hook) {
        if (hook)
            hook(item, active);
    };
    if (!active) {
        // A guest's own power-off is past its reading of the seed; a disc whose guest says when it
        // has read it tells that itself, and an off without it came before.
        const auto& url = item->bundle().url();
        item->runEnded(item->runner()->isEndingByItsGuest() && CloudInitSeed::hasDisc(url)
            && !CloudInitSeed::signalsItsReading(url));
        item->refresh();
        measure(item);
        // Drops the noted request and closes an open question about forcing a stop, which would
        // otherwise stand over a VM that has already stopped.
        runEnded(item->id());
    }
    call(services.updateThumbnails);
    call(services.guestServicesRunStateChanged);
    call(services.guestNetworkRunStateChanged);
    // A disc changed while it ran belongs to that run only.
    LiveDiscs::Record::shared().forget(item->id());
    // These release what belonged to the run and have no part in its beginning, so they are
    // skipped when the VM becomes active.
    if (!active) {
        if (services.detachSerialConsole)
            services.detachSerialConsole(item->id());
        if (services.forgetSleepPause)
            services.forgetSleepPause(item->id());
    }
    call(services.autoPauseActivityChanged);
    call(services.linuxToolsDiscRunStateChanged);
    if (!active) {
        if (services.stopRecordingIfStopped)
            services.stopRecordingIfStopped(item);
        if (services.releaseUSBDevices)
            services.releaseUSBDevices(item);
    }
    call(services.memoryBalloonActivityChanged);
    // Last, so that the window is redrawn after the hooks have made their changes.
    m_windows.refresh(item->id());
}

// Picks the action for the main control from the run state alone, without the launch checks.
// States in between, such as starting or stopping, offer nothing, and neither does a stopped VM
// that isn't installed.
std::optional<VMAction> AppModel::primaryAction(const VMItem& item) const
{
    switch (item.runner()->state()) {
    case VMState::stopped:
    case VMState::error:
        if (item.config() && item.config()->isInstalled())
            return VMAction::start;
        return std::nullopt;
    case VMState::running:
        return VMAction::pause;
    case VMState::paused:
        return VMAction::resume;
    default:
        return std::nullopt;
    }
}

// Does nothing without installer media, so calling it twice is harmless. The media and the marker
// are cleared on one copy and saved together, so the stored config never has one without the
// other.
void AppModel::finishInstallerSession(const std::shared_ptr<VMItem>& item)
{
    if (!item->config() || !item->config()->installerMedia)
        return;
    auto config = *item->config();
    config.installerMedia.reset();
    InstallerSession::setMarker(config, false);
    item->saveConfig(config);
}

}
