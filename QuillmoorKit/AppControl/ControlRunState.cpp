// The run-state commands: start, stop, suspend, pause and resume.
#include "QuillmoorKit/AppControl/ControlDispatcher.h"
#include "QuillmoorKit/Downloads/InstallerSession.h"

namespace qm {

namespace {

    Task<> runnerStart(std::shared_ptr<VMItem> item, VMConfig config)
    {
        auto runner = item->runner();
        auto bundle = item->bundle();
        co_await completion([&](VMRunner::Completion done) {
            runner->start(bundle, config, VMStartOptions { false }, true, std::move(done));
        });
    }

}

Task<ControlResponse> ControlDispatcher::start(std::shared_ptr<VMItem> item, bool headless, bool disposable)
{
    auto model = this->model();
    auto name = item->name();
    if (disposable) {
        if (!disposableStartHandler)
            throw ControlFailure("Running without saving changes isn't available in this version of Quillmoor.");
        auto starting = disposableStartHandler(item, headless);
        co_await starting;
        co_return ControlResponse::success("Started a throwaway copy of “" + name + "”.", summary(*item));
    }
    if (auto problem = model->launchProblem(*item))
        throw ControlFailure(problem->message());
    auto runner = item->runner();
    switch (runner->state()) {
    case VMState::starting:
    case VMState::running:
    case VMState::resuming:
    case VMState::restoring:
        if (!headless)
            show(item, true);
        co_return ControlResponse::success("“" + name + "” is already running.", summary(*item));
    case VMState::pausing:
    case VMState::stopping:
    case VMState::saving:
        throw ControlFailure(busyText(name, runner->state()));
    case VMState::paused: {
        co_await completion([&](VMRunner::Completion done) { runner->resume(std::move(done)); });
        if (!headless)
            show(item, true);
        co_return ControlResponse::success("Resumed “" + name + "”.", summary(*item));
    }
    case VMState::stopped:
    case VMState::error:
        break;
    }
    if (!item->config())
        throw ControlFailure("“" + name + "” can't be opened.");
    if (item->config()->isTemplate) {
        if (!cloneHandler)
            throw ControlFailure("Cloning isn't available in this version of Quillmoor.");
        auto cloning = cloneHandler(item, model->library().uniqueBundleName(name));
        auto clone = co_await cloning;
        auto starting = start(clone, headless, false);
        co_return co_await starting;
    }
    bool resume = item->hasSavedState();
    if (resume)
        if (auto info = item->bundle().readSavedStateInfo())
            if (auto reason = info->incompatibility(*item->config()))
                throw ControlFailure(*reason + " Start it from Quillmoor to discard the saved state.");
    auto snapshotProblem = model->automaticSnapshotBeforeStart(item);
    VMConfig config = *item->config();
    InstallerSession::markForStart(config, item->bundle().diskAllocatedSize());
    item->saveConfig(config);
    if (!headless)
        show(item, false);
    if (resume && !model->activity().begin(item->id(), "Resuming…", false))
        throw ControlFailure(model->activity().busyProblem(item->id(), name).message());
    std::exception_ptr failure;
    VMConfig launching = item->config() ? *item->config() : config;
    // Kept with the VM once the launch has succeeded (VMRunner::onLaunched).
    launching.stampStart(model->now());
    auto starting = runnerStart(item, launching);
    try {
        co_await starting;
    } catch (...) {
        failure = std::current_exception();
    }
    if (resume)
        model->activity().end(item->id());
    item->refresh();
    if (failure)
        std::rethrow_exception(failure);
    if (snapshotProblem && runner->problem() != snapshotProblem)
        runner->reportProblem(*snapshotProblem);
    co_return ControlResponse::success((resume ? "Resumed “" : "Started “") + name + "”.", summary(*item));
}

Task<ControlResponse> ControlDispatcher::stop(std::shared_ptr<VMItem> item, bool force)
{
    auto model = this->model();
    auto name = item->name();
    auto run = runOf(item);
    auto runner = run->runner();
    if (isAtRest(runner->state()))
        co_return ControlResponse::success("“" + name + "” isn't running.", summary(*item));
    if (force) {
        switch (runner->state()) {
        case VMState::pausing:
        case VMState::saving:
        case VMState::restoring:
            throw ControlFailure(busyText(name, runner->state()));
        default:
            break;
        }
        auto stopping = model->forceStopTask(run);
        co_await stopping;
        co_return ControlResponse::success("Stopped “" + name + "”.", summary(*item));
    }
    if (runner->state() == VMState::paused) {
        co_await completion([&](VMRunner::Completion done) { runner->resume(std::move(done)); });
    }
    if (!runner->isShuttingDown()) {
        if (runner->state() != VMState::running)
            throw ControlFailure("“" + name + "” can't shut down right now. Use --force to stop it anyway.");
        runner->shutDown();
    } else {
        // A restart under way waits on the same request; asked to stop, the VM stays stopped.
        runner->dropPendingRestart();
    }
    // The wait is on this run and the request under way, which ends when the guest stops or when
    // it lapses. What ends first is seen, whenever the main queue gets to it; the limit is only
    // for a request that can't lapse, the VM paused meanwhile.
    auto runNumber = runner->runNumber();
    auto request = runner->shutDownRequest().generation;
    auto lapses = runner->droppedShutDownCount();
    auto runEnded = [&] { return runner->runNumber() != runNumber || isAtRest(runner->state()); };
    auto requestEnded = [&] {
        return !runner->isShuttingDown() || runner->shutDownRequest().generation != request
            || runner->droppedShutDownCount() != lapses;
    };
    if (!runEnded() && !requestEnded()) {
        Subscription watching;
        WorkItem limit;
        co_await completion([&](VMRunner::Completion done) {
            // Looked at again once the runner is done with its change: a run that ends clears its
            // request before it is at rest.
            watching = runner->observe([&, done] {
                if (runEnded() || requestEnded())
                    model->queue().async([done] { done(nullptr); });
            });
            limit = model->queue().asyncAfter(shutdownWait, [done] { done(nullptr); });
        });
        watching.reset();
        limit.cancel();
    }
    if (runEnded())
        co_return ControlResponse::success("Shut down “" + name + "”.", summary(*item));
    // The request ended and the guest still runs: it ignored it. Otherwise the wait reached its limit.
    if (requestEnded() && runner->state() == VMState::running)
        throw ControlFailure(
            "“" + name + "” didn't shut down: the guest didn't respond. Use --force to stop it anyway.");
    co_return ControlResponse::success("Asked “" + name + "” to shut down. It is still shutting down.", summary(*item));
}

Task<ControlResponse> ControlDispatcher::suspend(std::shared_ptr<VMItem> item)
{
    auto model = this->model();
    auto name = item->name();
    auto runner = item->runner();
    if (isAtRest(runner->state()) && item->hasSavedState())
        co_return ControlResponse::success("“" + name + "” is already suspended.", summary(*item));
    auto rules = runner->controlRules(false);
    bool suspendable = runner->driver() && (rules.state == VMState::running || rules.state == VMState::paused)
        && rules.canSaveState && item->config();
    if (!suspendable)
        throw ControlFailure(
            runner->suspendUnavailableReason().value_or("Only a running or paused VM can be suspended."));
    if (model->services.captureThumbnailNow)
        model->services.captureThumbnailNow(item);
    if (!model->activity().begin(item->id(), "Suspending…", false))
        throw ControlFailure(model->activity().busyProblem(item->id(), name).message());
    auto config = *item->config();
    auto bundle = item->bundle();
    std::exception_ptr failure;
    try {
        co_await completion([&](VMRunner::Completion done) { runner->suspend(bundle, config, std::move(done)); });
    } catch (...) {
        failure = std::current_exception();
    }
    model->activity().end(item->id());
    if (failure)
        std::rethrow_exception(failure);
    item->refresh();
    co_return ControlResponse::success("Suspended “" + name + "”.", summary(*item));
}

Task<ControlResponse> ControlDispatcher::pause(std::shared_ptr<VMItem> item)
{
    auto model = this->model();
    auto name = item->name();
    auto state = item->runner()->state();
    if (state == VMState::paused)
        co_return ControlResponse::success("“" + name + "” is already paused.", summary(*item));
    if (state != VMState::running)
        throw ControlFailure("Only a running VM can be paused.");
    auto pausing = model->pauseTask(item);
    co_await pausing;
    co_return ControlResponse::success("Paused “" + name + "”.", summary(*item));
}

Task<ControlResponse> ControlDispatcher::resume(std::shared_ptr<VMItem> item, bool headless)
{
    auto state = item->runner()->state();
    if (state == VMState::paused || item->hasSavedState()) {
        auto starting = start(item, headless, false);
        co_return co_await starting;
    }
    if (!isAtRest(state))
        co_return ControlResponse::success("“" + item->name() + "” is already running.", summary(*item));
    throw ControlFailure("“" + item->name() + "” isn't paused or suspended. Use start.");
}

}
