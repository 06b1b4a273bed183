/*
 * Runs one QEMU guest, with a TPM emulator beside it when wanted, from launch through control
 * commands to tear-down. Operations take turns on m_actor, and methods ending in "Locked" expect
 * it held. A start checks and launches the programs, connects over QMP and then lets the guest
 * run; detached threads follow QMP events and press installer keys, and drop out when their run is
 * over. States go out through the broadcaster. Since a start holds m_actor to its end, a forced
 * stop reaches it through the fields under m_startLock.
 */
#include "QuillmoorKit/Engine/QEMUEngine.h"

#include "Platform/Concurrency/SerialQueue.h"
#include "Platform/Core/FileIO.h"
#include "Platform/Core/Logger.h"
#include "Platform/Core/UUID.h"
#include "QuillmoorKit/DiskImages/QCOW2Header.h"
#include "QuillmoorKit/Engine/QEMUEngineError.h"
#include "QuillmoorKit/Engine/QEMUEngineLog.h"
#include "QuillmoorKit/Engine/QEMUVMFactory.h"
#include "QuillmoorKit/Engine/UnixSocketConnection.h"
#include "QuillmoorKit/EngineInstallation/EngineStore.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/kvm.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace qm {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

    // The regular-file test matters because a folder passes X_OK too. A missing or unreadable path
    // gives false, not an exception.
    bool isExecutableFile(const fs::path& path)
    {
        std::error_code error;
        return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
    }

    bool fileExists(const fs::path& path)
    {
        std::error_code error;
        return fs::exists(path, error);
    }

    // Secure-boot firmware needs the machine's system-management mode, which not every KVM offers.
    bool kvmSupportsSMM()
    {
        // A device that can't be opened, an ioctl that fails with -1 and a capability reported as
        // 0 all count as "no".
        FileDescriptor kvm(::open("/dev/kvm", O_RDWR | O_CLOEXEC));
        return kvm.isOpen() && ::ioctl(kvm.get(), KVM_CHECK_EXTENSION, KVM_CAP_X86_SMM) > 0;
    }

    // The accelerator that can really run this guest: KVM is dropped when the firmware wants
    // system-management mode that this KVM lacks.
    QEMUHostProfile usableProfile(
        QEMUHostProfile profile, const QEMUMachineConfig& config, const QEMUEngineInstallation& installation)
    {
        // Clearing the name is what switches to emulation: the constructor derives m_kind from it
        // and the builder gets the same profile. Guests of other architectures, other accelerators
        // and engines without secure-boot firmware keep theirs.
        if (profile.hardwareAccelerator == "kvm" && config.arch == CPUArch::x86_64
            && QEMUEngineInstallation::hasSecureBootFirmware(installation) && !kvmSupportsSMM())
            profile.hardwareAccelerator.clear();
        return profile;
    }

    fs::path defaultTemporaryFolder()
    {
        // An unset or empty variable, or one that names no folder, falls through to /tmp.
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
            std::error_code error;
            if (fs::is_directory(runtime, error))
                return runtime;
        }
        return "/tmp";
    }

    std::optional<std::string> ownExecutablePath()
    {
        // readlink() adds no terminator and cuts a long path without an error, so a result that
        // fills the whole buffer is taken as cut off and gives no path.
        std::string buffer(4096, '\0');
        ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length <= 0 || size_t(length) >= buffer.size())
            return std::nullopt;
        buffer.resize(size_t(length));
        return buffer;
    }

    // Needs a non-null pointer, since there must be an exception to rethrow. Our own errors give
    // their text(), other standard ones what().
    std::string describe(std::exception_ptr error)
    {
        try {
            std::rethrow_exception(error);
        } catch (const Error& e) {
            return e.text();
        } catch (const std::exception& e) {
            return e.what();
        } catch (...) {
            return "Unknown error.";
        }
    }

}

// A background job of the engine (the QMP event consumer, the installer's key presses) that
// tear-down can cancel; a cancelled job's sleep ends at once.
struct QEMUEngine::Task {
    // Guards `cancelled`, which is written by the thread that tears down and read by the job's
    // thread.
    std::mutex lock;
    std::condition_variable wake;
    bool cancelled = false;

    void cancel()
    {
        {
            // Setting the flag under the lock means a job that has just tested it and is about to
            // wait can't miss the wake-up.
            std::lock_guard guard(lock);
            cancelled = true;
        }
        wake.notify_all();
    }
    bool isCancelled()
    {
        std::lock_guard guard(lock);
        return cancelled;
    }
    // False when cancelled before or during the sleep.
    bool sleep(Seconds duration)
    {
        // wait_for() returns the flag's value, hence the negation: true means the whole time
        // passed. The condition also makes a spurious wake-up go back to waiting.
        std::unique_lock guard(lock);
        return !wake.wait_for(
            guard, std::chrono::duration_cast<std::chrono::nanoseconds>(duration), [&] { return cancelled; });
    }
};

std::shared_ptr<QEMUEngine> QEMUEngine::make(
    fs::path bundle, QEMUMachineConfig config, QEMUEngineInstallation installation, CPUArch host)
{
    // A null verifier leaves the choice to the registered one when the engine starts.
    return make(
        std::move(bundle), std::move(config), std::move(installation), host, nullptr, QEMUOrphanReaper::standard());
}

// Engines are handed out only as shared pointers because the callbacks and threads below rely on
// weak_from_this().
std::shared_ptr<QEMUEngine> QEMUEngine::make(fs::path bundle, QEMUMachineConfig config,
    QEMUEngineInstallation installation, CPUArch host, std::shared_ptr<QEMUEngineCodeVerifier> verifier,
    QEMUOrphanReaper reaper, std::optional<QEMUHostProfile> profile, std::optional<fs::path> temporaryFolder)
{
    // A given profile replaces detection altogether, so the host isn't probed then.
    QEMUHostProfile hostProfile = profile ? *profile : QEMUHostProfile::detect();
    fs::path temporary = temporaryFolder ? *temporaryFolder : defaultTemporaryFolder();
    return std::shared_ptr<QEMUEngine>(new QEMUEngine(std::move(bundle), std::move(config), std::move(installation),
        host, std::move(verifier), std::move(reaper), std::move(hostProfile), std::move(temporary)));
}

// Later members are built from earlier ones: m_profile reads m_config and m_installation, and
// m_kind reads m_host and m_profile. Initialisation follows the order of declaration in the class,
// so that order must be kept.
QEMUEngine::QEMUEngine(fs::path bundle, QEMUMachineConfig config, QEMUEngineInstallation installation, CPUArch host,
    std::shared_ptr<QEMUEngineCodeVerifier> verifier, QEMUOrphanReaper reaper, QEMUHostProfile profile,
    fs::path temporaryFolder)
    : m_bundle(std::move(bundle))
    , m_config(std::move(config))
    , m_installation(std::move(installation))
    , m_host(host)
    , m_profile(usableProfile(std::move(profile), m_config, m_installation))
    , m_kind(m_config.engineKind(m_host, !m_profile.hardwareAccelerator.empty()))
    , m_temporaryFolder(std::move(temporaryFolder))
    , m_broadcaster(EngineStateBroadcaster::make(EngineRunState::stopped()))
    , m_reaper(std::move(reaper))
    , m_verifier(std::move(verifier))
{
}

// Callbacks and threads hold the engine weakly and lock it for one step, so the last reference may
// be dropped on their thread. In each of them the guard on m_actor is declared after the shared
// pointer and is released first; the other way round this lock would deadlock.
QEMUEngine::~QEMUEngine()
{
    std::lock_guard lock(m_actor);
    teardownLocked();
}

VMEngine QEMUEngine::kind() const
{
    return m_kind;
}

// Doesn't take m_actor, so it answers even while a start or a forced stop holds the turn.
EngineRunState QEMUEngine::state() const
{
    return m_broadcaster->current();
}

// Uses m_runtimeLock rather than m_actor for the same reason as state(). The path is copied out,
// so a tear-down right after can't pull it away from the caller.
EngineDisplay QEMUEngine::display() const
{
    std::optional<std::string> path;
    {
        std::lock_guard lock(m_runtimeLock);
        path = m_vncSocketPath;
    }
    using Case = EngineRunState::Case;
    // While the engine is starting, stopped or failed there is no display, whatever the path says.
    switch (state().kind()) {
    case Case::running:
    case Case::paused:
    case Case::saving:
    case Case::restoring:
    case Case::stopping:
        if (path)
            return EngineDisplay::rfbSocket(*path);
        break;
    default:
        break;
    }
    return EngineDisplay::none();
}

AsyncStream<EngineRunState> QEMUEngine::stateChanges()
{
    return m_broadcaster->stream();
}

fs::path QEMUEngine::logURL() const
{
    return m_bundle / QEMUBundleFile::log;
}

fs::path QEMUEngine::previousLogURL() const
{
    return QEMUEngineLog::previousURL(logURL());
}

// MARK: Start

void QEMUEngine::start()
{
    std::lock_guard lock(m_actor);
    // The checks from here to the disk's header throw before `starting` is published, so a refused
    // start leaves the state as it was.
    if (state().isActive())
        throw QEMUEngineError::alreadyRunning();
    if (!QEMUEngineInstallation::missingFiles(m_installation).empty())
        throw QEMUEngineError::engineMissing();
    bool x86 = m_config.arch == CPUArch::x86_64;
    const auto [code, vars] = QEMUEngineInstallation::firmwareURLs(m_installation, m_config.arch);
    // This second check covers what a guest of this architecture needs, so that the error can say
    // which kind of guest the engine can't run.
    for (const fs::path& file : { m_installation.imageTool(), m_installation.root / "LICENSES/COPYING",
             m_installation.systemEmulator(m_config.arch), code, vars }) {
        if (!fileExists(file))
            throw QEMUEngineError::launchFailed(
                std::string(x86 ? QEMUEngineReason::cannotRunIntel : QEMUEngineReason::cannotRunArm));
    }
    if (!fileExists(m_bundle / QEMUBundleFile::disk))
        throw QEMUEngineError::diskMissing();
    // A disk from outside may name a host file for the guest to read or write through it.
    QCOW2Header::requireSelfContained(m_bundle / QEMUBundleFile::disk, DiskImageFormat::qcow2);

    m_broadcaster->publish(EngineRunState::starting());
    // A request left from the previous run would make nextState() ignore this run's STOP events.
    m_stopRequested = false;
    {
        // Only once m_starting is set can stopStart() end this start; a forced stop that comes
        // earlier tries again every 10 ms.
        std::lock_guard guard(m_startLock);
        m_starting = true;
        m_startStopped = false;
        m_startProcesses.clear();
    }
    try {
        runStartSteps();
    } catch (...) {
        // Clearing m_starting and reading m_startStopped in one locked step decides whether a stop
        // ended this start or came too late to do so.
        bool stopped = false;
        {
            std::lock_guard guard(m_startLock);
            m_starting = false;
            stopped = m_startStopped;
        }
        // failStart() never returns normally, so the lines below run only for a start that was
        // stopped; start() then returns without an error.
        if (!stopped)
            failStart(std::current_exception());
        // A forced stop ended the start: what it asked for happened, nothing failed.
        teardownLocked();
        m_broadcaster->publish(EngineRunState::stopped());
    }
}

// The process is listed before the flag is checked. A forced stop therefore either finds it in its
// first sweep or finds it in the list afterwards, when it ends the late ones.
void QEMUEngine::startLaunched(std::shared_ptr<ChildProcess> process)
{
    {
        std::lock_guard guard(m_startLock);
        m_startProcesses.push_back(std::move(process));
    }
    checkStartGoesOn();
}

// The exception only unwinds the start: with m_startStopped set, start() reports no failure for
// it.
void QEMUEngine::checkStartGoesOn()
{
    std::lock_guard guard(m_startLock);
    if (m_startStopped)
        throw QEMUEngineError::exited(std::string(QEMUEngineReason::quitWhileStarting));
}

// Runs with m_actor held. Each failure leaves as an exception, and start() cleans up whatever had
// been set by then.
void QEMUEngine::runStartSteps()
{
    // Comes before this run writes its own record into the reaper's directory.
    m_reaper.reap(3s);

    // A guest that wants a TPM still starts without one when the engine has no TPM emulator to
    // run.
    bool useTPM = m_config.wantsTPM && isExecutableFile(m_installation.tpmEmulator());
    auto programs = m_installation.executableURLs(m_config.arch, useTPM);
    for (const auto& program : programs) {
        if (!isExecutableFile(program))
            throw QEMUEngineVerificationError::missing(program.filename().string());
    }

    // The engine's own verifier wins over the registered one; with neither, the start ends here
    // and nothing is launched.
    auto registration = QEMUEngineVerification::registered();
    std::shared_ptr<QEMUEngineCodeVerifier> verifier = m_verifier;
    if (!verifier && registration)
        verifier = registration->verifier;
    if (!verifier)
        throw QEMUEngineVerificationError::noVerifier();
    // A registration's team is used even together with the engine's own verifier; the default
    // applies only when nothing is registered.
    std::optional<std::string> team
        = registration ? registration->team : std::optional(QEMUEngineVerification::defaultTeamIdentifier());
    // All programs are checked before the first is launched, so one that is refused leaves no
    // other running.
    for (const auto& program : programs)
        verifier->verifyCode(program, team);
    // Notices a stop asked for during the checks, before the NVRAM or any folder is touched.
    checkStartGoesOn();

    // The command line names NVRAM.fd as the second flash unit, so it has to be in the bundle
    // before the emulator opens it.
    QEMUVMFactory::prepareNVRAM(m_bundle, m_config.arch, m_installation.root);

    // Folders that runs of a killed application left.
    QEMURuntimePaths::sweepStale(m_temporaryFolder);
    QEMURuntimePaths runtime = QEMURuntimePaths::in(m_temporaryFolder);
    // Linux limits a Unix socket's path to 108 bytes; a temporary folder that is too deep fails
    // here, before anything is created.
    if (!runtime.socketPathsFit())
        throw QEMUEngineError::socketPathTooLong();
    // Ignored on purpose: if the parent folder couldn't be made, the mkdir() below fails and
    // reports it.
    std::error_code error;
    fs::create_directories(m_temporaryFolder, error);
    // Made here and now, private: a folder that already exists is someone else's.
    if (::mkdir(runtime.directory.c_str(), 0700) != 0)
        throw FileError("mkdir", runtime.directory, errno);
    // Set only after mkdir() succeeded, because tear-down deletes this folder with all its
    // contents and must not do so to one we didn't make.
    m_runtime = runtime;
    // launchProcess() hands this descriptor on to the children, so it must be held before the
    // first launch.
    m_runtimeInUse = runtime.holdInUse();

    QEMUCommandBuilder builder(m_config, m_bundle, m_installation.root, runtime, m_host, useTPM, m_profile);

    // Both programs write into this log and failure messages are read from it, so it is rotated
    // before the new run's descriptor is opened.
    QEMUEngineLog::rotate(logURL());
    FileDescriptor log = QEMUEngineLog::openForWriting(logURL());

    QEMURunRecord record;
    record.id = UUID::random().text();
    record.bundlePath = m_bundle.string();
    record.hostPID = static_cast<int32_t>(::getpid());
    record.hostExecutable = ownExecutablePath();
    record.hostToken = QEMURunRecord::currentHostToken();
    record.startedAt = std::chrono::system_clock::now();
    // The start time recorded beside each process id tells that process from a later one given the
    // same number.
    SystemProcessProbe probe;

    if (useTPM) {
        fs::path tpmFolder = m_bundle / QEMUBundleFile::tpm;
        fs::create_directories(tpmFolder);
        // The state stays in the bundle while the emulator is given the runtime path. Tear-down's
        // remove_all() deletes the link and doesn't follow it, so the TPM's contents outlive the
        // run.
        fs::create_directory_symlink(tpmFolder, runtime.tpmStatePath());
        QEMULaunchPlan plan = builder.tpmPlan();
        m_swtpm = launchProcess(plan, log.get());
        // Written right after the launch and before any waiting, so the process is on record even
        // if the application dies during the next step.
        record.children = { { m_swtpm->pid(), plan.executable.string(), probe.startTime(m_swtpm->pid()) } };
        QEMURunRecord::write(record, m_reaper.directory);
        m_runRecord = record;
        startLaunched(m_swtpm);
        // QEMU connects to this socket as it starts, so the socket must exist before the emulator
        // is launched.
        waitForSocket(runtime.tpmSocketPath(), *m_swtpm, 5s);
    }

    // The record names the emulator itself: the launcher execs it under the same process id.
    QEMULaunchPlan plan = builder.systemPlan();
    std::weak_ptr<QEMUEngine> weak = weak_from_this();
    // Counted up before the launch, so the exit handler carries this run's number and
    // handleExitLocked() can tell an older run's exit from this one's.
    uint64_t run = ++m_run;
    m_heldForRoom = false;
    // An exit during the start waits here for m_actor until the start is over. If the start
    // failed, m_qemu is gone by then and the exit is ignored.
    m_qemu = launchProcess(plan, log.get(), [weak, run](int32_t status) {
        if (auto engine = weak.lock()) {
            std::lock_guard lock(engine->m_actor);
            engine->handleExitLocked(status, run);
        }
    });
    record.children.push_back({ m_qemu->pid(), plan.executable.string(), probe.startTime(m_qemu->pid()) });
    QEMURunRecord::write(record, m_reaper.directory);
    m_runRecord = record;
    startLaunched(m_qemu);

    // The socket appears some time after the process starts, so connecting is retried for up to 15
    // seconds.
    auto deadline = std::chrono::steady_clock::now() + 15s;
    std::shared_ptr<UnixSocketConnection> connection;
    while (!connection) {
        checkStartGoesOn();
        try {
            connection = UnixSocketConnection::connect(runtime.qmpSocketPath());
        } catch (const UnixSocketError& e) {
            // Before QEMU listens, the socket may be missing (ENOENT) or refuse (ECONNREFUSED),
            // and a full queue gives EAGAIN. Any other error ends the start at once.
            bool notYet = e.kind() == UnixSocketErrorKind::system && e.operation() == "connect"
                && (e.code() == ENOENT || e.code() == EAGAIN || e.code() == ECONNREFUSED);
            // Read once, so that the decision to give up and the reason reported rest on the same
            // answer.
            bool running = m_qemu->isRunning();
            if (!notYet || std::chrono::steady_clock::now() >= deadline || !running) {
                if (running)
                    throw QEMUEngineError::launchFailed(std::string(QEMUEngineReason::didNotRespond));
                throw QEMUEngineError::exited(std::string(QEMUEngineReason::quitWhileStarting));
            }
            std::this_thread::sleep_for(socketPollInterval);
        }
    }

    m_qmp = std::make_shared<QMPClient>(connection);
    m_qmp->connect(10s);

    // The same object marks the thread's run: tear-down cancels it, and the thread compares it
    // with m_eventTask.
    auto task = std::make_shared<Task>();
    m_eventTask = task;
    // Starts again with the new client, since executeAwaiting() compares it with that client's own
    // count of arrived events.
    m_eventsFollowed = 0;
    // The stream is taken here, before "cont", so the guest's first events find a reader. The
    // thread holds the engine weakly and can't keep it alive.
    std::thread([weak, task, events = m_qmp->events()]() mutable {
        while (auto event = events.next()) {
            if (task->isCancelled())
                return;
            auto engine = weak.lock();
            if (!engine)
                continue;
            std::lock_guard lock(engine->m_actor);
            // The run may have been torn down while this thread waited for m_actor; its event must
            // not change the state of a newer run.
            if (engine->m_eventTask != task)
                continue;
            engine->handleEvent(*event);
            // Counted after handling, so a waiter in executeAwaiting() sees the state that the
            // event led to.
            engine->m_eventsFollowed = event->sequence;
            engine->m_eventFollowed.notify_all();
        }
    }).detach();

    // -S on the command line held the guest until now, so QMP and the event thread are in place
    // before its first instruction.
    m_qmp->execute("cont", std::nullopt, 10s);

    {
        // From here on a forced stop is an ordinary one: it waits for this turn to end.
        std::lock_guard guard(m_startLock);
        // Checking the flag and clearing m_starting under one lock leaves no gap: a forced stop
        // either ends the start here or finds it finished and waits for m_actor.
        if (m_startStopped)
            throw QEMUEngineError::exited(std::string(QEMUEngineReason::quitWhileStarting));
        m_starting = false;
        m_startProcesses.clear();
    }
    {
        // Set before `running` is published, so a listener that asks for the display at once gets
        // the socket.
        std::lock_guard lock(m_runtimeLock);
        m_vncSocketPath = runtime.vncSocketPath();
    }
    m_broadcaster->publish(EngineRunState::running());
    // Comes last because a key press is sent only in the running state.
    startInstallerKeyPresses();
}

// What the log says about the failure is preferred to the exception's own text. The caller relies
// on this method always leaving by a throw.
void QEMUEngine::failStart(std::exception_ptr error)
{
    std::string description = describe(error);
    std::string message = startFailureMessage(logURL()).value_or(description);
    // Tear-down comes before the error is published, so whoever reacts to the error finds the
    // run's resources already given up.
    teardownLocked();
    m_broadcaster->publish(EngineRunState::error(message));
    std::string reason = message;
    // Only when the log had nothing to say: the plain reason is taken out of a launchFailed, so
    // that the one thrown below doesn't wrap a complete message again.
    if (message == description) {
        try {
            std::rethrow_exception(error);
        } catch (const QEMUEngineError& e) {
            if (e.kind() == QEMUEngineErrorKind::launchFailed)
                reason = e.reason();
        } catch (...) {
        }
    }
    appLogger("engine").info("start of %s failed: %s", m_bundle.filename().c_str(), message.c_str());
    throw QEMUEngineError::launchFailed(reason);
}

// Needs m_runtimeInUse to be set. The child works in the bundle folder and writes both its outputs
// to the log.
std::shared_ptr<QEMUEngine::ChildProcess> QEMUEngine::launchProcess(
    const QEMULaunchPlan& plan, int logFD, std::function<void(int32_t)> onExit)
{
    // An engine folder assembled without our launcher still gets the application's own.
    fs::path launcher = m_installation.launcher();
    return launch(plan, isExecutableFile(launcher) ? std::optional(launcher) : EngineStore::defaultLauncher(), m_bundle,
        logFD, std::move(onExit), m_runtimeInUse.get());
}

std::shared_ptr<QEMUEngine::ChildProcess> QEMUEngine::launch(const QEMULaunchPlan& plan,
    const std::optional<fs::path>& launcher, const fs::path& workingFolder, int logFD,
    std::function<void(int32_t)> onExit, int runLock)
{
    // Without any launcher the program is run directly; with one, our process id goes along in the
    // rewritten plan.
    QEMULaunchPlan actual = launcher ? plan.viaLauncher(*launcher, ::getpid()) : plan;
    // The launcher asks the kernel to end the program when its parent dies, and on Linux the
    // parent is the thread that spawned it: spawn from one thread that lives as long as the
    // application, never from a caller's thread that may end while the VM runs.
    static SerialQueue launchQueue("app.tarnwell.quillmoor.engine-launch");
    // Filled in by the queue's job; the caller waits for that job, so capturing locals by
    // reference holds.
    std::shared_ptr<ChildProcess> process;
    launchQueue.sync([&] {
        SpawnOptions options;
        options.output = logFD;
        options.error = logFD;
        options.workingFolder = workingFolder;
        options.inherited = runLock;
        try {
            process = ChildProcess::spawn(actual.commandLine(), options, std::move(onExit));
        } catch (const std::system_error& error) {
            // Callers get the system's own wording: code 2, for example, becomes "No such file or
            // directory."
            throw QEMUEngineError::launchFailed(std::strerror(error.code().value()) + std::string("."));
        }
    });
    return process;
}

// Looks only for the path and never connects. The process is checked as well, so a program that
// dies early is reported without waiting out the time limit.
void QEMUEngine::waitForSocket(const std::string& path, const ChildProcess& process, Seconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(timeout);
    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline)
            throw QEMUEngineError::launchFailed(std::string(QEMUEngineReason::didNotRespond));
        struct stat info { };
        if (::lstat(path.c_str(), &info) == 0)
            return;
        if (!process.isRunning())
            throw QEMUEngineError::exited(std::string(QEMUEngineReason::quitWhileStarting));
        std::this_thread::sleep_for(socketPollInterval);
    }
}

// Asks once more after the deadline, so a process that ended during the last 50 ms nap still
// counts as gone.
bool QEMUEngine::waitForExit(const ChildProcess& process, Seconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(timeout);
    while (process.isRunning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    return !process.isRunning();
}

// MARK: Tear-down and exit

void QEMUEngine::teardown()
{
    std::lock_guard lock(m_actor);
    teardownLocked();
}

// Each part is tested and reset on its own, so this works after a start that got only halfway and
// does nothing the second time. It publishes no state and doesn't wait for the processes to end;
// both are left to the callers.
void QEMUEngine::teardownLocked()
{
    if (m_keyTask) {
        // The thread is cancelled and not joined: it may be waiting for m_actor, which is held
        // here, and joining would deadlock.
        m_keyTask->cancel();
        m_keyTask.reset();
    }
    if (m_eventTask) {
        m_eventTask->cancel();
        m_eventTask.reset();
    }
    if (m_qmp) {
        m_qmp->close();
        m_qmp.reset();
    }
    if (m_swtpm) {
        if (m_swtpm->isRunning())
            m_swtpm->terminate();
        m_swtpm.reset();
    }
    if (m_qemu) {
        // Removed before terminate(), so that an end we cause ourselves isn't handled as the
        // emulator's exit.
        m_qemu->setTerminationHandler(nullptr);
        if (m_qemu->isRunning())
            m_qemu->terminate();
        m_qemu.reset();
    }
    if (m_runtime) {
        std::error_code ignored;
        fs::remove_all(m_runtime->directory, ignored);
        m_runtime.reset();
        // Given up only after the folder is gone.
        m_runtimeInUse.reset();
        std::lock_guard lock(m_runtimeLock);
        m_vncSocketPath.reset();
    }
    if (m_runRecord) {
        // The record goes last, once the processes it names have been told to end.
        QEMURunRecord::remove(*m_runRecord, m_reaper.directory);
        m_runRecord.reset();
    }
}

void QEMUEngine::handleExit(int32_t status)
{
    std::lock_guard lock(m_actor);
    handleExitLocked(status, m_run);
}

void QEMUEngine::handleExitLocked(int32_t status, uint64_t run)
{
    // A late exit of an earlier run's emulator must not end this run.
    if (!m_qemu || run != m_run)
        return;
    EngineRunState current = state();
    teardownLocked();
    // A start publishes its own outcome.
    if (current.kind() == EngineRunState::Case::starting)
        return;
    // Stopping: the guest said it shuts down, or the stop was forced. A guest only asked to shut
    // down hasn't ended its emulator: one that dies meanwhile failed.
    if (status == 0 || current.kind() == EngineRunState::Case::stopping) {
        m_broadcaster->publish(EngineRunState::stopped());
        return;
    }
    // A status of 1 while the guest was running or paused arrives here; the general reason is used
    // only when the log explains nothing.
    m_broadcaster->publish(EngineRunState::error(
        startFailureMessage(logURL()).value_or(std::string(QEMUEngineReason::stoppedUnexpectedly))));
}

// MARK: Control

QMPClient& QEMUEngine::requireQMP()
{
    // The reference is good only while m_actor is held, because tear-down resets the client.
    if (!m_qmp)
        throw QEMUEngineError::notRunning();
    return *m_qmp;
}

void QEMUEngine::requestStop()
{
    std::unique_lock lock(m_actor);
    auto current = state().kind();
    if (!m_qmp || (current != EngineRunState::Case::running && current != EngineRunState::Case::paused))
        throw QEMUEngineError::notRunning();
    // From now until the next start, nextState() ignores STOP, so a guest on its way down isn't
    // shown as paused.
    m_stopRequested = true;
    // A paused guest can't react to the power button, so it is resumed first. If the run ended
    // during that, there is nobody left to ask.
    if (current == EngineRunState::Case::paused) {
        if (!executeAwaiting(lock, "cont", 5s))
            return;
        m_broadcaster->publish(EngineRunState::running());
    }
    // The guest is only asked, and one in a boot menu never answers: the VM runs on until the
    // guest's own SHUTDOWN says it is stopping, so a request that lapses leaves it running.
    executeAwaiting(lock, "system_powerdown", 5s);
}

void QEMUEngine::forceStop()
{
    // A start holds the turn until the guest runs, so it is ended from outside the turn.
    std::unique_lock lock(m_actor, std::defer_lock);
    // Trying again and again lets one loop handle both cases: a start is ended by stopStart(),
    // while any other operation is simply waited for.
    while (!lock.try_lock()) {
        if (stopStart()) {
            // The start gives its turn up once it noticed; what it started after the first sweep
            // is ended now.
            lock.lock();
            std::vector<std::shared_ptr<ChildProcess>> late;
            {
                std::lock_guard guard(m_startLock);
                // The list may still name processes that the first sweep ended; endProcess() skips
                // those.
                late.swap(m_startProcesses);
            }
            for (const auto& process : late)
                endProcess(*process);
            return;
        }
        std::this_thread::sleep_for(10ms);
    }
    // Reached only with m_actor taken, so no start is under way; without an emulator this throws.
    forceStopLocked();
}

// Called without m_actor, which the start holds. False means there is no start to end.
bool QEMUEngine::stopStart()
{
    std::vector<std::shared_ptr<ChildProcess>> started;
    {
        // Published before the start can notice, so that its `stopped` comes after.
        std::lock_guard guard(m_startLock);
        if (!m_starting)
            return false;
        m_startStopped = true;
        // Copied, so the processes can be ended after the lock is released; ending one may take
        // two seconds, and the start needs this lock to notice the stop.
        started = m_startProcesses;
        m_broadcaster->publish(EngineRunState::stopping());
    }
    // The guest never ran: there is nothing to shut down in order, only processes to end.
    for (const auto& process : started)
        endProcess(*process);
    return true;
}

// Asks the process to end first and kills it only if it is still there after two seconds. Doesn't
// wait after the kill.
void QEMUEngine::endProcess(ChildProcess& process)
{
    if (!process.isRunning())
        return;
    process.terminate();
    if (!waitForExit(process, 2s))
        process.kill();
}

// m_actor stays held throughout, so the exit handler runs only afterwards. It then finds the state
// `stopping` and publishes `stopped` whatever the exit status.
void QEMUEngine::forceStopLocked()
{
    if (!m_qemu)
        throw QEMUEngineError::notRunning();
    m_stopRequested = true;
    m_broadcaster->publish(EngineRunState::stopping());
    if (m_keyTask) {
        m_keyTask->cancel();
        m_keyTask.reset();
    }
    if (m_qmp) {
        try {
            // "quit" lets QEMU close its disk images itself. An error is ignored, as the emulator
            // may be gone before it replies; the steps below cover the rest.
            m_qmp->execute("quit", std::nullopt, 2s);
        } catch (const Error&) {
        }
    }
    // Held here, so a tear-down by the exit handling can't drop them while we wait.
    auto qemu = m_qemu;
    // With two seconds for the command, three here and two more in endProcess(), an emulator that
    // doesn't react is killed after about seven seconds.
    if (!waitForExit(*qemu, 3s))
        endProcess(*qemu);
    if (auto swtpm = m_swtpm)
        endProcess(*swtpm);
}

void QEMUEngine::pause()
{
    std::unique_lock lock(m_actor);
    if (!m_qmp || state().kind() != EngineRunState::Case::running)
        throw QEMUEngineError::notRunning();
    // The STOP event may already have published `paused`; publishing here covers an event that
    // wasn't followed in time. False means the run is over and its state must stand.
    if (executeAwaiting(lock, "stop", 5s))
        m_broadcaster->publish(EngineRunState::paused());
}

void QEMUEngine::resume()
{
    std::unique_lock lock(m_actor);
    if (!m_qmp || state().kind() != EngineRunState::Case::paused)
        throw QEMUEngineError::notRunning();
    if (executeAwaiting(lock, "cont", 5s))
        m_broadcaster->publish(EngineRunState::running());
}

// Enter with the lock held; it is held again on return and on an exception. False means the run
// ended meanwhile, so the caller must publish nothing.
bool QEMUEngine::executeAwaiting(std::unique_lock<std::mutex>& lock, const std::string& command, Seconds timeout)
{
    // The turn is given up while the emulator answers, so that the events it sends first (STOP
    // before the reply to "stop") are followed in their place, not after this operation.
    auto qmp = m_qmp;
    // The run number and the copied client identify the run after the lock was given up; the copy
    // also keeps the client alive if tear-down drops its own.
    uint64_t run = m_run;
    lock.unlock();
    try {
        qmp->execute(command, std::nullopt, timeout);
    } catch (...) {
        // Taken again before rethrowing, since the caller's code goes on under this lock.
        lock.lock();
        throw;
    }
    lock.lock();
    // QEMU sends STOP before its reply to "stop": follow such events first, so that a late one
    // can't undo what the next operation publishes.
    const uint64_t arrived = qmp->eventsArrived();
    // Waiting releases m_actor, which the event thread needs. With 7 events arrived and 5
    // followed, this waits for two more, but at most two seconds, and stops early when the run
    // changes.
    m_eventFollowed.wait_for(lock, 2s, [&] { return m_eventsFollowed >= arrived || m_run != run || m_qmp != qmp; });
    // The run may have ended meanwhile; its exit handling then said what the state is.
    return m_run == run && m_qmp == qmp;
}

void QEMUEngine::setInstallerMedium(const std::optional<std::string>& path)
{
    setMedium(QEMUDiscSlot::installer, path);
}

void QEMUEngine::setMedium(QEMUDiscSlot slot, const std::optional<std::string>& path)
{
    std::lock_guard lock(m_actor);
    QMPClient& qmp = requireQMP();
    std::string device = QEMUDiscSlots::deviceID(slot);
    // The path travels as a JSON value, so its commas aren't doubled. Without a path the disc is
    // ejected, by force even if the guest has locked the drive.
    if (path)
        qmp.execute("blockdev-change-medium",
            QMPValue::object(
                { { "id", device }, { "filename", *path }, { "format", "raw" }, { "read-only-mode", "read-only" } }),
            10s);
    else
        qmp.execute("eject", QMPValue::object({ { "id", device }, { "force", true } }), 10s);
}

void QEMUEngine::sendKeys(const std::vector<std::string>& keys, int holdTimeMilliseconds)
{
    std::lock_guard lock(m_actor);
    sendKeysLocked(keys, holdTimeMilliseconds);
}

// Needs m_actor held. The keys go in one command and are pressed together as a combination, not
// one after another; an empty list is refused.
void QEMUEngine::sendKeysLocked(const std::vector<std::string>& keys, int holdTimeMilliseconds)
{
    if (!m_qmp || state().kind() != EngineRunState::Case::running || keys.empty())
        throw QEMUEngineError::notRunning();
    QMPValue::Array items;
    for (const auto& key : keys)
        items.push_back(QMPValue::object({ { "type", "qcode" }, { "data", key } }));
    // Holds of less than 10 ms are raised to 10, so 3 becomes 10 and 50 stays.
    m_qmp->execute("send-key",
        QMPValue::object({ { "keys", std::move(items) }, { "hold-time", std::max(holdTimeMilliseconds, 10) } }), 5s);
}

std::unique_ptr<GuestSoundCapture> QEMUEngine::tapSound(GuestSoundCapture::Samples samples)
{
    std::lock_guard lock(m_actor);
    // No sound to tap isn't an error: the caller gets null when audio is off or the guest isn't
    // running.
    if (!m_qmp || !m_runtime || m_config.audio == QEMUAudioMode::off || state().kind() != EngineRunState::Case::running)
        return nullptr;
    // Made at the first capture and then shared by later ones.
    if (!m_soundQueue)
        m_soundQueue = std::make_shared<SerialQueue>("engine-sound");
    // Held weakly: a capture outliving the engine finds the emulator gone, as it is.
    std::weak_ptr<QEMUEngine> weak = weak_from_this();
    auto qmp = m_qmp;
    // Captures are numbered sound1.wav, sound2.wav and so on, so they don't overwrite each other,
    // and they vanish with the runtime folder. "audio0" is the id the command line gives the sound
    // back end.
    return GuestSoundCapture::start(
        m_runtime->directory / ("sound" + std::to_string(++m_soundCaptures) + ".wav"), "audio0", std::move(samples),
        [weak, qmp](const std::string& line) {
            auto engine = weak.lock();
            if (!engine)
                throw QEMUEngineError::notRunning();
            // The callback takes m_actor itself, so it must not be called by a thread that holds
            // it.
            std::lock_guard lock(engine->m_actor);
            // After a restart m_qmp is another client, and a capture of the earlier run must not
            // send commands to the new one.
            if (engine->m_qmp != qmp)
                throw QEMUEngineError::notRunning();
            auto reply = qmp->execute("human-monitor-command", QMPValue::object({ { "command-line", line } }), 5s);
            return reply.string() ? *reply.string() : std::string();
        },
        m_soundQueue);
}

void QEMUEngine::startInstallerKeyPresses()
{
    // How much of the disk is allocated helps decide whether keys are pressed at all.
    auto allocated = QEMUInstallerBoot::allocatedBytes(m_bundle / QEMUBundleFile::disk);
    if (!QEMUInstallerBoot::shouldPressKeys(m_config, allocated))
        return;
    // The timing depends on whether the guest is emulated.
    auto delays = QEMUInstallerBoot::keyPressDelays(m_kind == VMEngine::qemuEmulated);
    if (m_keyTask)
        m_keyTask->cancel();
    auto task = std::make_shared<Task>();
    m_keyTask = task;
    std::weak_ptr<QEMUEngine> weak = weak_from_this();
    std::thread([weak, task, delays] {
        for (double delay : delays) {
            // Each delay counts from the previous press: delays of 1 and 2 seconds would press at
            // about 1 and 3 seconds. Cancelling ends the thread in the middle of a delay.
            if (!task->sleep(Seconds(delay)))
                return;
            auto engine = weak.lock();
            if (!engine)
                return;
            std::lock_guard lock(engine->m_actor);
            // Checked again under the lock, because a tear-down may have come while the thread
            // waited for it. A guest that is paused at this moment gets no further presses.
            if (task->isCancelled() || engine->state().kind() != EngineRunState::Case::running)
                return;
            try {
                // The variant that expects m_actor is needed, since std::mutex can't be locked
                // twice by one thread. A failed press is dropped and the next one still comes.
                engine->sendKeysLocked({ "ret" }, 50);
            } catch (const Error&) {
            }
        }
    }).detach();
}

// MARK: Events

std::optional<EngineRunState> QEMUEngine::nextState(
    const std::string& eventName, const EngineRunState& state, bool stopRequested)
{
    using Case = EngineRunState::Case;
    // In these two states the start or the stop decides what comes next, so STOP and RESUME must
    // not override it.
    bool settling = state.kind() == Case::starting || state.kind() == Case::stopping;
    if (eventName == "STOP") {
        // STOP turns `running` into `paused`, but changes nothing after requestStop() or while
        // settling.
        if (stopRequested || settling)
            return std::nullopt;
        return EngineRunState::paused();
    }
    if (eventName == "RESUME")
        return settling ? std::nullopt : std::optional(EngineRunState::running());
    // Holds from any state. The emulator's exit that follows then counts as a proper stop, even
    // with a status other than 0.
    if (eventName == "SHUTDOWN")
        return EngineRunState::stopping();
    return std::nullopt;
}

void QEMUEngine::handleEvent(const QMPEvent& event)
{
    if (event.name == "BLOCK_IO_ERROR" && event.data) {
        // The members may be missing or of another type, so each is tested before its value is
        // read.
        auto nospace = event.data->member("nospace");
        auto action = event.data->member("action");
        if (nospace && nospace->boolValue() && *nospace->boolValue() && action && action->string()
            && *action->string() == "stop")
            m_heldForRoom = true;
    } else if (event.name == "RESUME" || event.name == "SHUTDOWN")
        m_heldForRoom = false;
    // Worked out from the state as it is now, with m_actor held, so no other operation can change
    // it between reading and publishing.
    if (auto next = nextState(event.name, state(), m_stopRequested))
        m_broadcaster->publish(*next);
}

}
