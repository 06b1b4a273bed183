/*
 * Runs one VM through an engine and turns the engine's states into the driver's callbacks. `make`
 * checks the installation, the saved settings and the disk, then `wrap` joins engine, driver and
 * session. Operations go through `perform`, and keys through `sendKeys`, to serial queues whose
 * results come back on the main queue, while the engine's own changes arrive through the session
 * at `handleEngineState`. Both paths write `m_engineState` without a lock, so both have to stay on
 * the main queue. From there a guest paused for lack of host room is also watched and resumed.
 */
#include "QuillmoorKit/EngineDriver/QEMUDriver.h"

#include "Platform/Core/FileIO.h"
#include "QuillmoorKit/Configuration/VMConfigError.h"
#include "QuillmoorKit/DiskImages/DiskImageError.h"
#include "QuillmoorKit/DiskImages/QCOW2Header.h"
#include "QuillmoorKit/Engine/QEMUEngine.h"
#include "QuillmoorKit/Engine/QEMUEngineError.h"
#include "QuillmoorKit/Engine/QEMUVMFactory.h"
#include "QuillmoorKit/EngineDriver/QEMUDriverLogic.h"
#include "QuillmoorKit/EngineInstallation/EngineStore.h"
#include "QuillmoorKit/Runtime/EngineDriverFactory.h"

#include <thread>

namespace qm {

QEMUDriver::Environment QEMUDriver::Environment::current()
{
    Environment environment;
    environment.installation = [] {
        // The start's own check set it up from the packages a moment ago; a second look at the
        // package database for the same start would find nothing new.
        auto& store = EngineStore::shared();
        if (auto installed = store.installation())
            return installed;
        return store.setUpNow();
    };
    environment.status = [] { return EngineStore::shared().status(); };
    environment.host = hostArchitecture();
    environment.makeEngine
        = [](const std::filesystem::path& bundle, const QEMUMachineConfig& settings,
              const QEMUEngineInstallation& installation, CPUArch host) -> std::shared_ptr<VirtualMachineEngine> {
        return QEMUEngine::make(bundle, settings, installation, host);
    };
    environment.queue = &MainQueue::shared();
    return environment;
}

std::optional<VMProblem> QEMUDriver::engineNeededProblem(const VMConfig& config)
{
    auto& store = EngineStore::shared();
    // Nothing to download or install by hand: the system's packages are the engine, and packages
    // installed or updated since it was made join it before this start.
    auto installation = store.setUpNow();
    // The status is read after the set-up attempt, so that it tells how this attempt ended and not
    // an earlier one.
    return engineNeededProblem(config, installation, store.status());
}

std::optional<VMProblem> QEMUDriver::engineNeededProblem(const VMConfig& config,
    const std::optional<QEMUEngineInstallation>& installation, const EngineStore::Status& status)
{
    using Kind = EngineStore::Status::Kind;
    std::string runs = std::string(config.guest() == GuestOS::windows ? "Windows" : "This VM")
        + " runs in the Quillmoor Engine, which Quillmoor makes from this system's QEMU packages.";
    // Without an installation the status chooses the text; with one the status isn't looked at,
    // and only the files for the guest's architecture count. An engine complete for x86-64 can
    // therefore still be refused for an Arm guest.
    if (!installation) {
        if (status.kind == Kind::unavailable)
            return VMProblem("QEMU Packages Needed",
                runs + " "
                    + (status.message.empty() ? "Some of them aren't installed. Install them, then start the VM again."
                                              : status.message));
        if (status.kind == Kind::failed)
            return VMProblem("Couldn't Set Up the Quillmoor Engine", runs + " Setting it up failed: " + status.message,
                status.canRetry ? VMProblem::Recovery::retry() : VMProblem::Recovery::none());
        return VMProblem("Quillmoor Engine Needed", runs + " It isn't set up yet: start the VM again to set it up.");
    }
    auto arch = config.spec.arch;
    if (QEMUEngineInstallation::isComplete(arch, *installation))
        return std::nullopt;
    // Only Arm guests need these packages, so the system may well not have them.
    if (arch == CPUArch::arm64)
        return VMProblem("Arm Emulator Needed", armPackagesNote);
    return VMProblem("x86-64 Emulator Missing", x86PackagesNote);
}

std::shared_ptr<QEMUDriver> QEMUDriver::make(const VMBundle& bundle, const VMConfig& config)
{
    return make(bundle, config, Environment::current());
}

std::shared_ptr<QEMUDriver> QEMUDriver::make(
    const VMBundle& bundle, const VMConfig& config, const Environment& environment)
{
    // `installation` is called before `status` because it may set the engine up and so change the
    // answer. An environment put together by hand must fill in `installation`, `makeEngine` and
    // `queue`; only `status` may be left empty.
    auto installation = environment.installation();
    if (auto problem = engineNeededProblem(
            config, installation, environment.status ? environment.status() : EngineStore::Status::notInstalled()))
        throw *problem;
    // It may have gone away since the check above was made by the library.
    if (!installation)
        throw QEMUEngineError::engineMissing();
    QEMUMachineConfig saved;
    try {
        saved = QEMUMachineConfig::load(bundle.url());
    } catch (const std::exception& error) {
        // The cast gives null for any other exception type, so a read or parse failure falls to
        // the "missing or damaged" text, and only a newer schema asks for an update.
        auto refusal = dynamic_cast<const VMConfigError*>(&error);
        bool newer = refusal && refusal->kind() == VMConfigErrorKind::newerSchema;
        throw VMProblem("Can't Open “" + config.spec.name + "”",
            newer ? "Its engine settings file (QEMU.json) was made by a newer version of Quillmoor. Update Quillmoor "
                    "to open it."
                  : "Its engine settings file (QEMU.json) is missing or damaged.");
    }
    auto settings = QEMUVMFactory::launchConfig(saved, config, bundle.url(), [](const std::filesystem::path& path) {
        // With an error code `exists` answers false instead of throwing, so a path that can't be
        // examined counts as absent.
        std::error_code error;
        return std::filesystem::exists(path, error);
    });
    // Comes before the engine is made, so a disk that leans on another file is refused before any
    // engine exists for it.
    try {
        QCOW2Header::requireSelfContained(bundle.url() / QEMUBundleFile::disk, DiskImageFormat::qcow2);
    } catch (const DiskImageError& error) {
        throw VMProblem("Can't Open “" + config.spec.name + "”",
            "Its disk (" + std::string(QEMUBundleFile::disk) + ") depends on " + error.payload()
                + ", which isn't allowed: a VM's disk must hold all its data itself.");
    } catch (const FileError&) {
        // A missing or unreadable disk is the engine's to report when it starts.
    }
    auto engine = environment.makeEngine(bundle.url(), settings, *installation, environment.host);
    return wrap(std::move(engine), bundle.url(), config.guest(), *environment.queue);
}

QEMUDriver::KeyNamer& QEMUDriver::keyNamer()
{
    // One namer serves the whole process, and callers get a reference to it, so a replacement
    // stays in force until it is put back. If it is set to an empty function, `sendKeys` finds no
    // names, sends nothing and reports no error.
    static KeyNamer namer = [](const KeyCombo& combo) { return combo.qemuKeyNames(); };
    return namer;
}

std::shared_ptr<QEMUDriver> QEMUDriver::wrap(std::shared_ptr<VirtualMachineEngine> engine,
    const std::filesystem::path& bundle, GuestOS guest, MainQueue& queue, KeySender keys)
{
    // The constructor is private, which rules out `make_shared`. The driver must be owned by a
    // shared pointer, since `perform` and `awaitRoom` call `shared_from_this`.
    auto driver = std::shared_ptr<QEMUDriver>(new QEMUDriver(engine, guest, queue));
    if (!keys) {
        // Any other kind of engine leaves `keys` empty, and `sendKeys` then fails at the first
        // combination that has names.
        if (auto qemu = std::dynamic_pointer_cast<QEMUEngine>(engine))
            keys = [qemu](const std::vector<std::string>& names, int hold) { qemu->sendKeys(names, hold); };
    }
    driver->m_keyEngine = std::move(keys);
    driver->m_bundle = bundle;
    // `engine` is moved only here, after the constructor took its copy and the cast above looked
    // at it.
    driver->m_session = QEMUSession::make(std::move(engine), bundle, queue);
    std::weak_ptr<QEMUDriver> weak = driver;
    // The driver owns the session, so a strong pointer in this hook would keep both alive for
    // good. The locked pointer keeps the driver alive until `handleEngineState` returns, even if a
    // callback drops the last outside reference.
    driver->m_session->setOnStateChange([weak](const EngineRunState& state) {
        if (auto self = weak.lock())
            self->handleEngineState(state);
    });
    return driver;
}

QEMUDriver::QEMUDriver(std::shared_ptr<VirtualMachineEngine> engine, GuestOS guest, MainQueue& queue)
    : m_engine(std::move(engine))
    , m_guest(guest)
    , m_queue(queue)
    , m_work(std::make_unique<SerialQueue>("app.tarnwell.quillmoor.engine-driver"))
    , m_keys(std::make_unique<SerialQueue>("app.tarnwell.quillmoor.engine-keys"))
    , m_stops(std::make_unique<SerialQueue>("app.tarnwell.quillmoor.engine-stops"))
{
    sleep = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
}

QEMUDriver::~QEMUDriver()
{
    // The session's hook must not outlive the driver it reports to.
    if (m_session)
        m_session->setOnStateChange(nullptr);
}

VMState QEMUDriver::state() const
{
    // Answers from the last state taken and doesn't ask the engine, whose calls may wait for its
    // turn.
    return QEMUDriverLogic::vmState(m_engineState);
}

std::optional<std::string> QEMUDriver::saveRestoreUnavailableReason()
{
    return EngineDriverFactory::engineSaveRestoreUnavailableReason(m_guest);
}

void QEMUDriver::perform(
    SerialQueue& worker, std::function<void(VirtualMachineEngine&)> operation, bool adoptState, Completion completion)
{
    // The work holds the engine, never the driver: the driver may go while an operation runs.
    std::weak_ptr<QEMUDriver> weak = shared_from_this();
    // The queue is bound by reference to the object itself, not through the driver, so it must
    // outlive the work but the driver needn't. `mutable` lets the completion be moved on into the
    // second closure.
    worker.async([engine = m_engine, operation = std::move(operation), adoptState, weak, &queue = m_queue,
                     completion = std::move(completion)]() mutable {
        std::exception_ptr error;
        try {
            operation(*engine);
        } catch (...) {
            error = std::current_exception();
        }
        queue.async([weak, engine, adoptState, error, completion = std::move(completion)] {
            // Adopted silently: the state stream reports the same change on its own.
            if (auto self = weak.lock(); self && adoptState && !error) {
                // The state is read at this point, not when the operation returned, so a change in
                // between is already included. `m_engineWasActive` is kept up here as well:
                // otherwise a `stopped` from the stream after a very short run would be dropped as
                // the opening one.
                self->m_engineState = engine->state();
                self->m_engineWasActive = self->m_engineWasActive || self->m_engineState != EngineRunState::stopped();
            }
            if (completion)
                completion(error);
        });
    });
}

void QEMUDriver::start(VMStartOptions, Completion completion)
{
    // Start, stop request, pause and resume share `m_work`, so they run in the order they were
    // called: a pause asked for during a start waits until the start returns.
    perform(
        *m_work, [](VirtualMachineEngine& engine) { engine.start(); }, true, std::move(completion));
}

void QEMUDriver::requestStop(Completion completion)
{
    // Nothing is adopted, because the call only asks the guest; the stop itself is reported by the
    // state stream.
    perform(
        *m_work, [](VirtualMachineEngine& engine) { engine.requestStop(); }, false, std::move(completion));
}

void QEMUDriver::forceStop(Completion completion)
{
    // Running on `m_stops`, this can overlap an operation on `m_work`, so an engine has to accept
    // it in the middle of a start.
    perform(
        *m_stops, [](VirtualMachineEngine& engine) { engine.forceStop(); }, true, std::move(completion));
}

void QEMUDriver::pause(Completion completion)
{
    perform(
        *m_work, [](VirtualMachineEngine& engine) { engine.pause(); }, true, std::move(completion));
}

void QEMUDriver::resume(Completion completion)
{
    perform(
        *m_work, [](VirtualMachineEngine& engine) { engine.resume(); }, true, std::move(completion));
}

void QEMUDriver::saveState(const std::filesystem::path&, Completion completion)
{
    auto error = std::make_exception_ptr(VMProblem("Can't Suspend", *saveRestoreUnavailableReason()));
    // The refusal goes through the queue, so the completion runs after this call has returned, as
    // with the operations that do reach the engine.
    m_queue.async([error, completion = std::move(completion)] { completion(error); });
}

void QEMUDriver::restoreState(const std::filesystem::path&, Completion completion)
{
    auto error = std::make_exception_ptr(VMProblem("Can't Resume", *saveRestoreUnavailableReason()));
    m_queue.async([error, completion = std::move(completion)] { completion(error); });
}

void QEMUDriver::sendKeys(std::vector<KeyCombo> combos, std::function<void(std::exception_ptr)> completion)
{
    // Names are looked up here, on the main queue, where the key-name table lives.
    std::vector<std::vector<std::string>> named;
    if (auto& namer = keyNamer())
        for (const auto& combo : combos)
            if (auto names = namer(combo))
                named.push_back(std::move(*names));
    // The closure copies the key sender and the sleep function, so replacing `sleep` later doesn't
    // affect keys already queued. The queue is serial, so the combinations of two calls don't mix.
    m_keys->async([named = std::move(named), keys = m_keyEngine, sleep = sleep, &queue = m_queue,
                      completion = std::move(completion)] {
        std::exception_ptr error;
        try {
            // Three named combinations add three pauses, 450 ms in all, before the completion. An
            // empty list succeeds even without a key sender, as the check sits inside the loop.
            for (const auto& names : named) {
                if (!keys)
                    throw QEMUEngineError::notRunning();
                keys(names, keyHoldMilliseconds);
                sleep(pauseBetweenCombos);
            }
        } catch (...) {
            error = std::current_exception();
        }
        if (completion)
            queue.async([error, completion] { completion(error); });
    });
}

void QEMUDriver::handleEngineState(const EngineRunState& state)
{
    // `perform` may already have adopted `running` when the stream delivers the `starting` from
    // before it; taking that would move the VM backwards. After `stopped` or `error`, `starting`
    // is a new run and is let through.
    if (state.kind() == EngineRunState::Case::starting && m_engineState.kind() != EngineRunState::Case::stopped
        && m_engineState.kind() != EngineRunState::Case::starting
        && m_engineState.kind() != EngineRunState::Case::error)
        return;
    // Every stream opens with the engine's state at the time; before the engine ever left
    // `stopped` that is no news, and the runner would take it for the end of the run it starts.
    if (state.kind() == EngineRunState::Case::stopped && !m_engineWasActive)
        return;
    m_engineWasActive = true;
    // The event is worked out from the old and the new state together, so this must come before
    // `m_engineState` is overwritten. The callbacks follow the overwrite, so `state()` called from
    // one of them gives the new state.
    auto event = QEMUDriverLogic::event(m_engineState, state);
    m_engineState = state;
    if (m_onStop) {
        if (event.kind == QEMUDriverLogic::Event::Kind::stopped)
            m_onStop(VMStopReason::guest());
        else if (event.kind == QEMUDriverLogic::Event::Kind::failed)
            m_onStop(VMStopReason::failure(std::make_exception_ptr(QEMUEngineError::exited(event.message))));
    }
    if (m_onStateChange)
        m_onStateChange(QEMUDriverLogic::vmState(m_engineState));
    followHeldForRoom();
}

void QEMUDriver::followHeldForRoom()
{
    bool held = m_engineState.kind() == EngineRunState::Case::paused && m_engine->isHeldForRoom();
    // Goes on only when the hold begins or ends. A second `paused` during the same hold returns
    // here and starts no second row of looks.
    if (held == m_heldFor.has_value())
        return;
    if (!held) {
        m_heldFor.reset();
        if (m_onHeldForRoom)
            m_onHeldForRoom(std::nullopt);
        return;
    }
    // The package holds the disk the emulator writes.
    m_heldFor = m_bundle;
    // Gives the hold its own number, by which looks still waiting from an earlier hold are told
    // apart.
    ++m_holds;
    if (m_onHeldForRoom)
        m_onHeldForRoom(m_heldFor);
    awaitRoom();
}

void QEMUDriver::awaitRoom()
{
    std::weak_ptr<QEMUDriver> weak = shared_from_this();
    // Looks of an earlier hold end with it.
    m_queue.asyncAfter(roomCheckInterval, [weak, hold = m_holds] {
        auto self = weak.lock();
        if (!self || !self->m_heldFor || self->m_holds != hold)
            return;
        std::error_code unknown;
        auto room = std::filesystem::space(*self->m_heldFor, unknown);
        // A folder whose free space can't be read is treated as still full and looked at again.
        // The limit, 16 << 20, is 16777216 bytes.
        if (unknown || room.available < roomToGoOn)
            return self->awaitRoom();
        // Only a failed resume schedules another look. After a successful one `m_heldFor` stays
        // set until the stream's next state reaches `followHeldForRoom`, which clears it and tells
        // the callback.
        self->resume([weak, hold](std::exception_ptr failure) {
            auto self = weak.lock();
            if (self && failure && self->m_heldFor && self->m_holds == hold)
                self->awaitRoom();
        });
    });
}

void registerEngineDriver()
{
    // Replaces the factory's maker, so it has to run before the first engine driver is asked for.
    // Problems thrown by `make` pass through to whoever called the maker.
    EngineDriverFactory::engineDriverMaker() = [](const VMBundle& bundle, const VMConfig& config) {
        return std::shared_ptr<VirtualMachineDriver>(QEMUDriver::make(bundle, config));
    };
}

}
