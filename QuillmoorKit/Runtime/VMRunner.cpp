#include "QuillmoorKit/Runtime/VMRunner.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Core/Logger.h"
#include "Platform/Host/Host.h"
#include "Platform/Virtualization/VirtualizationError.h"
#include "QuillmoorKit/Library/DeviceLayout.h"
#include "QuillmoorKit/Provisioning/CloudInitSeed.h"
#include "QuillmoorKit/Provisioning/GuestHostKeys.h"
#include "QuillmoorKit/Runtime/EngineDriverFactory.h"
#include "QuillmoorKit/Runtime/NoRoomProblem.h"
#include "QuillmoorKit/Runtime/VMConfigurationBuilder.h"

namespace qm {

namespace fs = std::filesystem;
using Context = VMErrorExplainer::Context;

namespace {

    const Logger& runnerLog()
    {
        static const Logger logger = appLogger("runner");
        return logger;
    }

    std::string discName(const std::optional<AttachedMedia>& media)
    {
        return media ? fs::path(media->path).filename().string() : std::string("none");
    }

    std::string hostOSVersionText()
    {
        std::string text;
        for (auto component : Host::osVersionComponents())
            text += (text.empty() ? "" : ".") + std::to_string(component);
        return text;
    }

}

VMRunner::ErrorFacts VMRunner::describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const VirtualizationError& e) {
        return { e.domain(), e.code(), e.text() };
    } catch (const FileError& e) {
        return { std::string(VirtualizationError::posixDomain), e.code(), e.text() };
    } catch (const std::exception& e) {
        return { "app.tarnwell.quillmoor", 0, e.what() };
    } catch (...) {
        return { "app.tarnwell.quillmoor", 0, "An unknown error occurred." };
    }
}

std::string_view VMRunner::contextName(Context context)
{
    switch (context) {
    case Context::start:
        return "start";
    case Context::run:
        return "run";
    case Context::stop:
        return "stop";
    case Context::pause:
        return "pause";
    case Context::resume:
        return "resume";
    case Context::save:
        return "save";
    case Context::restore:
        return "restore";
    case Context::install:
        return "install";
    case Context::configure:
        return "configure";
    }
    return "start";
}

std::shared_ptr<VMRunner> VMRunner::make(std::shared_ptr<VirtualMachineDriverFactory> factory, MainQueue& queue)
{
    // The engine's factory holds nothing of a VM's, so one serves every runner.
    static const auto engineFactory = std::make_shared<EngineDriverFactory>();
    if (!factory)
        factory = engineFactory;
    return std::shared_ptr<VMRunner>(new VMRunner(std::move(factory), queue));
}

VMRunner::VMRunner(std::shared_ptr<VirtualMachineDriverFactory> factory, MainQueue& queue)
    : hostMajorVersion(Host::osVersionComponents().empty() ? 0 : Host::osVersionComponents().front())
    , m_queue(queue)
    , m_factory(std::move(factory))
{
}

template <typename T> void VMRunner::publish(T& field, T value)
{
    if (field == value)
        return;
    field = std::move(value);
    m_revision.set(m_revision.get() + 1);
}

void VMRunner::setProblem(std::optional<VMProblem> problem)
{
    publish(m_problem, std::move(problem));
}

Subscription VMRunner::observe(std::function<void()> changed)
{
    return m_revision.subscribe([changed = std::move(changed)](const uint64_t&) { changed(); });
}

// MARK: Shared machinery

VMControlRules VMRunner::controlRules(bool busy) const
{
    bool canSave = true;
    if (m_driver && m_driver->saveRestoreUnavailableReason())
        canSave = false;
    if (isActive(m_state) && installerSessionReason && installerSessionReason())
        canSave = false;
    return { m_state, m_isShuttingDown, busy, canSave };
}

std::optional<std::string> VMRunner::suspendUnavailableReason() const
{
    if (isActive(m_state) && installerSessionReason)
        if (auto reason = installerSessionReason())
            return reason;
    if (!m_driver)
        return std::nullopt;
    return m_driver->saveRestoreUnavailableReason();
}

void VMRunner::ensureAllowed(VMAction action) const
{
    if (action == VMAction::suspend && !m_driver)
        throw VMControlError::notAllowed(action, m_state);
    if (!controlRules(false).allows(action))
        throw VMControlError::notAllowed(action, m_state);
}

bool VMRunner::admitDriverAction(VMAction action, const Completion& completion) const
{
    try {
        ensureAllowed(action);
        if (!m_driver)
            throw VMControlError::notAllowed(action, m_state);
        return true;
    } catch (...) {
        completion(std::current_exception());
        return false;
    }
}

void VMRunner::setState(VMState state)
{
    auto old = m_state;
    bool wasActive = isActive(old);
    if (m_shutDownRequest.noteStateChange(old, state))
        dropShutDownRequest(false);
    refreshDisplayHandles();
    publish(m_state, state);
    if (wasActive != isActive(state) && onActivityChange)
        onActivityChange(isActive(state));
}

void VMRunner::refreshDisplayHandles()
{
    publish(m_displayMachine, m_driver ? m_driver->virtualMachine() : nullptr);
    publish(m_engineSession, m_driver ? m_driver->engineSession() : nullptr);
}

void VMRunner::attach(const std::shared_ptr<VirtualMachineDriver>& driver)
{
    m_driver = driver;
    std::weak_ptr<VMRunner> weak = shared_from_this();
    driver->setOnStateChange([weak](VMState state) {
        if (auto self = weak.lock())
            self->driverReported(state);
    });
    driver->setOnStop([weak](VMStopReason reason) {
        if (auto self = weak.lock())
            self->runEnded(reason);
    });
    driver->setOnHeldForRoom([weak](std::optional<std::filesystem::path> folder) {
        if (auto self = weak.lock())
            self->driverHeldForRoom(folder);
    });
    driver->setOnGuestSignal([weak, driver = std::weak_ptr<VirtualMachineDriver>(driver)](const std::string& port) {
        auto self = weak.lock();
        if (self && self->m_driver == driver.lock() && self->onGuestSignal)
            self->onGuestSignal(self->m_runNumber, port);
    });
    refreshDisplayHandles();
}

void VMRunner::driverHeldForRoom(const std::optional<std::filesystem::path>& folder)
{
    if (!folder && !m_heldForRoom)
        return;
    m_heldForRoom = folder.has_value();
    if (!onHeldForRoom)
        return;
    if (!folder)
        return onHeldForRoom(std::nullopt);
    auto name = m_runningConfig ? m_runningConfig->name() : std::string("The VM");
    onHeldForRoom(VMErrorExplainer::heldForRoom(name, *folder));
}

void VMRunner::releaseDriver()
{
    if (m_driver) {
        m_driver->setOnStateChange(nullptr);
        m_driver->setOnStop(nullptr);
        m_driver->setOnHeldForRoom(nullptr);
        m_driver->setOnGuestSignal(nullptr);
    }
    driverHeldForRoom(std::nullopt);
    m_driver.reset();
    m_runningConfig.reset();
    refreshDisplayHandles();
}

void VMRunner::finishRun()
{
    if (!m_driver)
        return;
    releaseDriver();
    clearShutDownRequest();
    m_restartRequest.cancel();
    m_hostStopping = false;
    publish(m_startedAt, std::optional<Date>());
    setState(VMState::stopped);
}

void VMRunner::adoptDriverState(const std::shared_ptr<VirtualMachineDriver>& driver)
{
    if (!driver || driver != m_driver)
        return;
    auto state = driver->state();
    if (isActive(state))
        setState(state);
    else if (state == VMState::stopped)
        runEnded(VMStopReason::guest());
    else
        awaitStopError(driver);
}

std::exception_ptr VMRunner::recordFailure(std::exception_ptr error, Context context, std::optional<GuestOS> guest)
{
    auto facts = describe(error);
    std::optional<VMProblem> problem;
    // A start's own file that found no room says which, and where room is needed.
    bool starting = context == Context::configure || context == Context::start || context == Context::restore;
    try {
        std::rethrow_exception(error);
    } catch (const VMProblem& given) {
        problem = given;
    } catch (const NoRoomError& full) {
        if (starting)
            problem = NoRoomProblem::toStart(full);
    } catch (const FileError& failure) {
        if (starting && (failure.code() == ENOSPC || failure.code() == EDQUOT))
            problem = NoRoomProblem::toStart(failure);
    } catch (...) {
    }
    if (!problem)
        problem = VMErrorExplainer::explain(facts.domain, facts.code, facts.description, context, guest,
            context == Context::save ? std::optional<VMState>(m_state) : std::nullopt);
    publish(m_problem, problem);
    runnerLog().error("%s failed: %s · %s %ld · %s", std::string(contextName(context)).c_str(),
        problem->title().c_str(), facts.domain.c_str(), long(facts.code),
        problem->underlying().value_or(facts.description).c_str());
    return std::make_exception_ptr(*problem);
}

void VMRunner::reportProblem(const VMProblem& problem)
{
    publish(m_problem, std::optional<VMProblem>(problem));
    runnerLog().error("problem: %s · %s", problem.title().c_str(), problem.message().c_str());
}

// MARK: Start

void VMRunner::start(const VMBundle& bundle, const VMConfig& config, VMStartOptions options, bool resumeAfterRestore,
    Completion completion)
{
    try {
        ensureAllowed(VMAction::start);
    } catch (...) {
        completion(std::current_exception());
        return;
    }
    m_restartRequest.cancel();
    publish(m_problem, std::optional<VMProblem>());
    clearShutDownRequest();

    bool hasSavedState = bundle.hasSavedState();
    std::optional<SavedStateInfo> record;
    if (hasSavedState && !options.recovery)
        record = bundle.readSavedStateInfo();
    auto restoreWith = record ? DeviceLayout::restorableConfig(config, *record) : std::nullopt;
    bool restoring = restoreWith.has_value();
    VMConfig runConfig = restoring ? *restoreWith : config;
    auto name = config.name();
    if (!restoring && hasSavedState && !options.recovery)
        runnerLog().info("start %s: saved state present but not restorable (%s); booting fresh", name.c_str(),
            record ? "fingerprint mismatch" : "info unreadable");
    else
        runnerLog().info("start %s: %s, disc=%s", name.c_str(), restoring ? "restoring saved state" : "fresh boot",
            discName(runConfig.installerMedia).c_str());

    std::shared_ptr<VirtualMachineDriver> driver;
    try {
        // A kill between a new card's seed and its settings left a seed for a card the VM doesn't
        // have: a boot from it would leave the guest without a network. A disk brought back to
        // before its first boot needs the whole seed a later card reduced.
        if (!restoring && CloudInitSeed::mendForStart(bundle.url(), runConfig))
            runnerLog().info("start %s: renewed its cloud-init disc for its card %s", name.c_str(),
                runConfig.network.macAddress.c_str());
        // A disk that hasn't booted its seed makes new host keys now: a name of their own, so that
        // ssh never meets them under one that knew other keys.
        if (!runConfig.hasBootedSeed())
            runConfig.setHostKeyAlias(GuestHostKeys::newAlias(runConfig.id.text()));
        driver = m_factory->makeDriver(bundle, runConfig);
    } catch (...) {
        auto error = std::current_exception();
        auto context = restoring && describe(error).domain == VirtualizationError::frameworkDomain ? Context::restore
                                                                                                   : Context::configure;
        completion(recordFailure(error, context, runConfig.guest()));
        return;
    }
    attach(driver);
    m_runningConfig = runConfig;
    publish(m_runNumber, m_runNumber + 1);
    setState(VMState::starting);

    auto self = shared_from_this();
    auto failed = [self, driver, restoring, runConfig, completion](std::exception_ptr error) {
        self->startFailed(driver, error, restoring ? Context::restore : Context::start, runConfig, completion);
    };
    auto complete = [self, driver, name, runConfig, completion] {
        if (self->m_driver == driver) {
            self->publish(self->m_startedAt, std::optional<Date>(self->now()));
            if (self->onLaunched)
                self->onLaunched(runConfig);
            self->adoptDriverState(driver);
        } else {
            runnerLog().info("start %s: the run ended while it was starting", name.c_str());
        }
        completion(nullptr);
    };

    if (!restoring) {
        driver->start(options, [bundle, options, name, failed, complete](std::exception_ptr error) {
            if (error)
                return failed(error);
            if (bundle.hasSavedState() && !options.recovery) {
                runnerLog().info("start %s: discarding the unusable saved state after a fresh boot", name.c_str());
                try {
                    bundle.discardSavedState();
                } catch (const std::exception&) {
                }
            }
            complete();
        });
        return;
    }
    setState(VMState::restoring);
    auto restored = [bundle, record, complete] {
        if (savedStateUnchanged(record, bundle.readSavedStateInfo())) {
            try {
                bundle.discardSavedState();
            } catch (const std::exception&) {
            }
        }
        complete();
    };
    driver->restoreState(bundle.savedState(), [driver, resumeAfterRestore, failed, restored](std::exception_ptr error) {
        if (error)
            return failed(error);
        if (!resumeAfterRestore)
            return restored();
        driver->resume([failed, restored](std::exception_ptr error) {
            if (error)
                return failed(error);
            restored();
        });
    });
}

void VMRunner::startFailed(const std::shared_ptr<VirtualMachineDriver>& driver, std::exception_ptr error,
    Context context, const VMConfig& runConfig, Completion completion)
{
    auto self = shared_from_this();
    auto guest = runConfig.guest();
    auto tearDown = [self, driver, error, context, guest, completion] {
        if (self->m_driver == driver) {
            self->releaseDriver();
            self->setState(VMState::stopped);
        }
        completion(self->recordFailure(error, context, guest));
    };
    auto state = driver->state();
    if (state == VMState::stopped || state == VMState::error)
        return tearDown();
    runnerLog().error("start %s: stopping the machine left %s by the failed start", runConfig.name().c_str(),
        std::string(toString(state)).c_str());
    driver->forceStop([tearDown](std::exception_ptr) { tearDown(); });
}

// MARK: Stopping

void VMRunner::shutDown(std::optional<double> lapseAfter)
{
    ensureAllowed(VMAction::shutDown);
    if (!m_driver)
        throw VMControlError::notAllowed(VMAction::shutDown, m_state);
    m_restartRequest.cancel();
    sendShutDownRequest(lapseAfter);
}

void VMRunner::sendShutDownRequest(std::optional<double> lapseAfter)
{
    if (!m_driver)
        throw VMControlError::notAllowed(VMAction::shutDown, m_state);
    m_shutDownRequest.timeout = lapseAfter.value_or(ShutDownRequest::defaultTimeout);
    auto generation = m_shutDownRequest.begin(now());
    publish(m_isShuttingDown, true);

    std::weak_ptr<VMRunner> weak = shared_from_this();
    std::weak_ptr<VirtualMachineDriver> weakDriver = m_driver;
    auto timeout = std::chrono::duration_cast<MainQueue::Clock::duration>(
        std::chrono::duration<double>(m_shutDownRequest.timeout));
    m_queue.asyncAfter(timeout, [weak, weakDriver, generation] {
        auto self = weak.lock();
        auto driver = weakDriver.lock();
        if (!self || !driver || self->m_driver != driver)
            return;
        if (!self->m_shutDownRequest.lapseIfDue(generation, self->m_state, self->now()))
            return;
        self->dropShutDownRequest(true);
        runnerLog().info("%s %s: the guest didn't respond within %.0f s; it is still running",
            self->hasPendingRestart() ? "restart" : "shut down",
            self->m_runningConfig ? self->m_runningConfig->name().c_str() : "", self->m_shutDownRequest.timeout);
        if (self->onShutDownLapsed)
            self->onShutDownLapsed();
    });

    if (gracefulShutdown && gracefulShutdown())
        return;
    m_queue.async([weak, driver = m_driver] {
        if (!weak.lock())
            return;
        driver->requestStop([weak, driver](std::exception_ptr error) {
            auto self = weak.lock();
            if (!error || !self || self->m_driver != driver)
                return;
            self->clearShutDownRequest();
            auto problem = self->recordFailure(error, Context::stop, std::nullopt);
            if (self->onShutDownFailed) {
                try {
                    std::rethrow_exception(problem);
                } catch (const VMProblem& p) {
                    self->onShutDownFailed(p);
                }
            }
        });
    });
    askAgainLater(generation);
}

void VMRunner::askAgainLater(int64_t generation)
{
    std::weak_ptr<VMRunner> weak = shared_from_this();
    std::weak_ptr<VirtualMachineDriver> weakDriver = m_driver;
    m_queue.asyncAfter(askAgainInterval, [weak, weakDriver, generation] {
        auto self = weak.lock();
        auto driver = weakDriver.lock();
        if (!self || !driver || self->m_driver != driver)
            return;
        auto& request = self->m_shutDownRequest;
        // A pause ends the request once the VM resumes; a stopping one acted on it.
        if (!request.isPending() || request.generation != generation || self->m_state != VMState::running)
            return;
        auto name = self->m_runningConfig ? self->m_runningConfig->name() : std::string();
        // An agent that answers now shuts the guest down itself, and falls back on the button.
        if (self->gracefulShutdown && self->gracefulShutdown()) {
            runnerLog().info("shut down %s: asked the guest's agent, which answers now", name.c_str());
            return;
        }
        runnerLog().info("shut down %s: pressing the power button again", name.c_str());
        driver->requestStop([name](std::exception_ptr error) {
            // The first press was taken; the request stands and lapses as it would have.
            if (error)
                runnerLog().info(
                    "shut down %s: the press again failed: %s", name.c_str(), describe(error).description.c_str());
        });
        self->askAgainLater(generation);
    });
}

void VMRunner::clearShutDownRequest()
{
    m_shutDownRequest.clear();
    publish(m_isShuttingDown, false);
}

void VMRunner::dropShutDownRequest(bool keepRestart)
{
    publish(m_isShuttingDown, false);
    publish(m_droppedShutDownCount, m_droppedShutDownCount + 1);
    if (!keepRestart)
        m_restartRequest.cancel();
}

void VMRunner::forceStop(Completion completion)
{
    if (!admitDriverAction(VMAction::forceStop, completion))
        return;
    m_restartRequest.cancel();
    m_hostStopping = true;
    auto self = shared_from_this();
    auto driver = m_driver;
    driver->forceStop([self, driver, completion](std::exception_ptr error) {
        if (!error) {
            // A run that something else already replaced is not ours to finish.
            if (self->m_driver == driver)
                self->finishRun();
            completion(nullptr);
            return;
        }
        self->m_hostStopping = false;
        completion(self->recordFailure(error, Context::stop, std::nullopt));
    });
}

void VMRunner::restart(const VMBundle& bundle, ConfigProvider provider)
{
    ensureAllowed(VMAction::restart);
    if (m_state != VMState::running || m_isShuttingDown)
        throw VMControlError::notAllowed(VMAction::restart, m_state);
    m_restartRequest.request(RestartPayload { bundle, std::move(provider) });
    try {
        sendShutDownRequest();
    } catch (...) {
        m_restartRequest.cancel();
        throw;
    }
}

void VMRunner::dropPendingRestart()
{
    if (!m_restartRequest.isPending())
        return;
    m_restartRequest.cancel();
    m_revision.set(m_revision.get() + 1);
}

void VMRunner::driverReported(VMState reported)
{
    switch (DriverStateReactions::forReport(m_state, reported)) {
    case DriverStateReaction::stopped:
        runEnded(VMStopReason::guest());
        break;
    case DriverStateReaction::awaitStopError:
        awaitStopError(m_driver);
        break;
    case DriverStateReaction::ignore:
        break;
    case DriverStateReaction::adopt:
        setState(reported);
        break;
    }
}

void VMRunner::awaitStopError(const std::shared_ptr<VirtualMachineDriver>& driver)
{
    std::weak_ptr<VMRunner> weak = shared_from_this();
    m_queue.asyncAfter(stopErrorGrace, [weak, driver] {
        auto self = weak.lock();
        if (self && driver && self->m_driver == driver)
            self->runEnded(VMStopReason::failure(std::make_exception_ptr(VMRunnerFailure())));
    });
}

void VMRunner::runEnded(const VMStopReason& reason)
{
    if (!m_driver)
        return;
    bool guestStop = false;
    if (reason.kind == VMStopReason::Kind::error) {
        auto context = driverErrorContext(m_state, m_startedAt.has_value());
        auto facts = describe(reason.error);
        std::optional<VMProblem> problem;
        try {
            std::rethrow_exception(reason.error);
        } catch (const VMProblem& given) {
            problem = given;
        } catch (...) {
            problem = VMErrorExplainer::explain(facts.domain, facts.code, facts.description, context);
        }
        publish(m_problem, problem);
        runnerLog().error("stopped with error (%s): %s %ld %s", std::string(contextName(context)).c_str(),
            facts.domain.c_str(), long(facts.code), facts.description.c_str());
    } else {
        guestStop = !m_hostStopping && m_startedAt.has_value();
    }
    bool requested = m_isShuttingDown || m_shutDownRequest.expectsStop(now());
    auto restart = m_restartRequest.take(guestStop && requested);
    m_endingByItsGuest = guestStop;
    finishRun();
    m_endingByItsGuest = false;
    if (!guestStop)
        return;
    if (restart)
        performRestart(std::move(*restart));
    else if (!requested && onGuestStopped)
        onGuestStopped();
}

void VMRunner::performRestart(RestartPayload payload)
{
    if (restartBlocked) {
        if (auto blocked = restartBlocked()) {
            VMProblem problem("Couldn't Restart", blocked->message(), blocked->recovery());
            publish(m_problem, std::optional<VMProblem>(problem));
            if (onRestartFailed)
                onRestartFailed(problem);
            return;
        }
    }
    std::weak_ptr<VMRunner> weak = shared_from_this();
    m_queue.async([weak, payload] {
        auto self = weak.lock();
        if (!self)
            return;
        self->start(
            payload.bundle, payload.provider(), VMStartOptions { false }, true, [weak](std::exception_ptr error) {
                auto self = weak.lock();
                if (!error || !self || self->m_state != VMState::stopped)
                    return;
                std::optional<VMProblem> problem;
                try {
                    std::rethrow_exception(error);
                } catch (const VMProblem& given) {
                    problem = given;
                } catch (...) {
                    problem = self->m_problem
                        ? *self->m_problem
                        : VMProblem("Couldn't Restart", describe(error).description, VMProblem::Recovery::none());
                }
                if (self->onRestartFailed)
                    self->onRestartFailed(*problem);
            });
    });
}

// MARK: Pause, resume, suspend

void VMRunner::pause(Completion completion)
{
    if (!admitDriverAction(VMAction::pause, completion))
        return;
    m_restartRequest.cancel();
    auto self = shared_from_this();
    auto driver = m_driver;
    driver->pause([self, driver, completion](std::exception_ptr error) {
        self->adoptDriverState(driver);
        completion(error ? self->recordFailure(error, Context::pause, std::nullopt) : nullptr);
    });
}

void VMRunner::resume(Completion completion)
{
    if (!admitDriverAction(VMAction::resume, completion))
        return;
    auto self = shared_from_this();
    auto driver = m_driver;
    driver->resume([self, driver, completion](std::exception_ptr error) {
        self->adoptDriverState(driver);
        completion(error ? self->recordFailure(error, Context::resume, std::nullopt) : nullptr);
    });
}

void VMRunner::suspend(const VMBundle& bundle, const VMConfig& config, Completion completion)
{
    if (!admitDriverAction(VMAction::suspend, completion))
        return;
    m_restartRequest.cancel();
    m_hostStopping = true;
    auto before = m_state;
    auto self = shared_from_this();
    auto driver = m_driver;

    auto failed = [self, driver, bundle, config, before, completion](std::exception_ptr error) {
        try {
            bundle.discardSavedState();
        } catch (const std::exception&) {
        }
        auto finish = [self, driver, config, error, completion] {
            self->adoptDriverState(driver);
            self->m_hostStopping = false;
            completion(self->recordFailure(error, Context::save, config.guest()));
        };
        if (self->m_driver == driver && driver->state() == VMState::paused && before == VMState::running)
            driver->resume([finish](std::exception_ptr) { finish(); });
        else
            finish();
    };
    auto save = [self, driver, bundle, config, failed, completion] {
        self->setState(VMState::saving);
        driver->saveState(
            bundle.savedState(), [self, driver, bundle, config, failed, completion](std::exception_ptr error) {
                if (error)
                    return failed(error);
                auto recordConfig = self->m_runningConfig ? *self->m_runningConfig : config;
                auto layout = DeviceLayout::forConfig(recordConfig, self->hostMajorVersion);
                if (auto hotPlug = driver->hotPlugDiscSupport())
                    layout.usbController = *hotPlug;
                if (self->discInMachine) {
                    auto disc = self->discInMachine();
                    layout.installerDisc
                        = disc ? std::optional<AttachedMedia>(AttachedMedia { *disc, true }) : std::nullopt;
                }
                SavedStateInfo info { wholeSeconds(self->now()), recordConfig.hardwareFingerprint(),
                    hostOSVersionText(), layout };
                try {
                    bundle.writeSavedStateInfo(info);
                } catch (...) {
                    return failed(std::current_exception());
                }
                runnerLog().info(
                    "suspend %s: saved, disc=%s", recordConfig.name().c_str(), discName(layout.installerDisc).c_str());
                driver->forceStop([self, driver, failed, completion](std::exception_ptr error) {
                    if (error)
                        return failed(error);
                    if (self->m_driver == driver)
                        self->finishRun();
                    completion(nullptr);
                });
            });
    };
    if (before == VMState::running)
        driver->pause([failed, save](std::exception_ptr error) {
            if (error)
                return failed(error);
            save();
        });
    else
        save();
}

}
