#pragma once

#include "Platform/Process/ChildProcess.h"
#include "QuillmoorKit/Configuration/CPUArch.h"
#include "QuillmoorKit/Configuration/VMEngine.h"
#include "QuillmoorKit/Engine/EngineStateBroadcaster.h"
#include "QuillmoorKit/Engine/GuestSoundCapture.h"
#include "QuillmoorKit/Engine/QEMUCommandBuilder.h"
#include "QuillmoorKit/Engine/QEMULaunchPlan.h"
#include "QuillmoorKit/Engine/QEMUMachineConfig.h"
#include "QuillmoorKit/Engine/QEMUOrphanReaper.h"
#include "QuillmoorKit/Engine/QEMURunRecord.h"
#include "QuillmoorKit/Engine/QEMURuntimePaths.h"
#include "QuillmoorKit/Engine/QMPClient.h"
#include "QuillmoorKit/Engine/VirtualMachineEngine.h"
#include "QuillmoorKit/EngineInstallation/QEMUEngineCodeVerifier.h"
#include "QuillmoorKit/EngineInstallation/QEMUEngineInstallation.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qm {

// Runs one VM in the installed engine: the TPM emulator and the system emulator as child
// processes, QMP on a private socket, and the run state through its broadcaster.
//
// Its operations run one at a time: callers wait for their turn, so they may block for as long as
// a start takes. Pausing, resuming and a stop request give their turn up while the emulator
// answers, so that its events are followed in order. The state is readable from any thread without
// waiting. Made only as a shared object, because its exit and event handling hold it weakly.
class QEMUEngine final : public VirtualMachineEngine, public std::enable_shared_from_this<QEMUEngine> {
public:
    // A started engine program: dropping the handle neither waits for nor signals the process.
    using ChildProcess = qm::ChildProcess;

    using Seconds = std::chrono::duration<double>;

    // The driver's engine: the application's run-record folder, the system's process probe, the
    // registered code verifier and this machine's accelerator and sound.
    static std::shared_ptr<QEMUEngine> make(
        std::filesystem::path bundle, QEMUMachineConfig config, QEMUEngineInstallation installation, CPUArch host);
    // The same with the verifier and reaper given; a missing profile is detected, a missing
    // temporary folder is $XDG_RUNTIME_DIR, else /tmp.
    static std::shared_ptr<QEMUEngine> make(std::filesystem::path bundle, QEMUMachineConfig config,
        QEMUEngineInstallation installation, CPUArch host, std::shared_ptr<QEMUEngineCodeVerifier> verifier,
        QEMUOrphanReaper reaper, std::optional<QEMUHostProfile> profile = std::nullopt,
        std::optional<std::filesystem::path> temporaryFolder = std::nullopt);

    ~QEMUEngine() override;
    QEMUEngine(const QEMUEngine&) = delete;
    QEMUEngine& operator=(const QEMUEngine&) = delete;

    // qemuAccelerated when the guest really runs with the host's accelerator, else qemuEmulated.
    VMEngine kind() const override;
    EngineRunState state() const override;
    // The VNC socket while a run folder exists and the state is past starting; else none.
    EngineDisplay display() const override;
    AsyncStream<EngineRunState> stateChanges() override;

    std::filesystem::path logURL() const;
    std::filesystem::path previousLogURL() const;

    // Returns when the guest runs, or once a forced stop ended the start. Refusals (already running,
    // engine missing or unable to run the architecture, disk missing) leave the state alone; every
    // later failure tears the run down, publishes `error` and throws QEMUEngineError launchFailed.
    void start() override;

    // Asks the guest to shut down (resuming it first when paused). The state stays `running` until
    // the guest acts on it.
    void requestStop() override;
    // Ends the engine processes: "quit", then SIGTERM after 3 s, then SIGKILL after 2 s more.
    // During a start it publishes `stopping` and ends the processes started so far at once (SIGTERM,
    // then SIGKILL after 2 s); the start then ends without an error, publishing `stopped`.
    void forceStop() override;
    void pause() override;
    void resume() override;

    // Inserts an image into CD slot 0, or ejects its medium when no path is given.
    void setInstallerMedium(const std::optional<std::string>& path);
    void setMedium(QEMUDiscSlot slot, const std::optional<std::string>& path);
    // Presses the keys (QEMU qcode names) together for at least 10 ms.
    void sendKeys(const std::vector<std::string>& keys, int holdTimeMilliseconds);
    // The guest's sound as it plays, for as long as the capture is held; silence stands in while the
    // guest plays nothing. None when the engine isn't running or the VM has no sound.
    std::unique_ptr<GuestSoundCapture> tapSound(GuestSoundCapture::Samples samples);
    // Presses Return now and then while a Windows installer disc boots; called once the VM runs.
    void startInstallerKeyPresses();

    // The emulator ended with this status.
    void handleExit(int32_t status);
    // Ends everything the run holds; publishes nothing; any number of times.
    void teardown();

    // Starts one engine program, through bin/qlm-launch when that is executable, in the bundle
    // folder with no input and its output appended to `logFD`. Throws QEMUEngineError
    // launchFailed with the system's reason.
    std::shared_ptr<ChildProcess> launchProcess(
        const QEMULaunchPlan& plan, int logFD, std::function<void(int32_t)> onExit = nullptr);
    // The same for any folder and launcher (none: the program is started directly); shared with the
    // framework engine's machines. The program inherits `runLock`, its run folder's lock
    // (QEMURuntimePaths::holdInUse), when there is one.
    static std::shared_ptr<ChildProcess> launch(const QEMULaunchPlan& plan,
        const std::optional<std::filesystem::path>& launcher, const std::filesystem::path& workingFolder, int logFD,
        std::function<void(int32_t)> onExit = nullptr, int runLock = -1);
    // How often a start looks for a socket its program makes: they appear some 35-45 ms after the
    // exec, and every step of the start waits on one, so a coarse look adds its half to each.
    static constexpr std::chrono::milliseconds socketPollInterval { 5 };
    // Returns once something exists at the path. Throws launchFailed "The engine didn't respond."
    // at the time-out, exited "The engine quit while starting." when the process ended first.
    static void waitForSocket(const std::string& path, const ChildProcess& process, Seconds timeout);
    // True once the process has ended; false when it still runs at the time-out.
    static bool waitForExit(const ChildProcess& process, Seconds timeout);

    // The emulator pauses the guest on a write the host's full disk refuses (its default for a
    // disk that runs out of room).
    bool isHeldForRoom() const override { return m_heldForRoom.load(); }

    // The run state a QMP event leads to, or nothing when it changes nothing.
    static std::optional<EngineRunState> nextState(
        const std::string& eventName, const EngineRunState& state, bool stopRequested);

private:
    struct Task;
    QEMUEngine(std::filesystem::path bundle, QEMUMachineConfig config, QEMUEngineInstallation installation,
        CPUArch host, std::shared_ptr<QEMUEngineCodeVerifier> verifier, QEMUOrphanReaper reaper,
        QEMUHostProfile profile, std::filesystem::path temporaryFolder);

    void runStartSteps();
    // The start's record of a program it started; throws when a forced stop came first.
    void startLaunched(std::shared_ptr<ChildProcess> process);
    // Throws when a forced stop came during the start.
    void checkStartGoesOn();
    // Asks a start in progress to stop and ends its processes; false when no start is in progress.
    bool stopStart();
    void forceStopLocked();
    // SIGTERM, and SIGKILL when the process still runs 2 s later.
    static void endProcess(ChildProcess& process);
    [[noreturn]] void failStart(std::exception_ptr error);
    void teardownLocked();
    void handleExitLocked(int32_t status, uint64_t run);
    void handleEvent(const QMPEvent& event);
    void sendKeysLocked(const std::vector<std::string>& keys, int holdTimeMilliseconds);
    QMPClient& requireQMP();
    // Sends a command without arguments, letting events and other operations run until the reply;
    // false when the run ended meanwhile.
    bool executeAwaiting(std::unique_lock<std::mutex>& lock, const std::string& command, Seconds timeout);
    void writeRunRecord();

    const std::filesystem::path m_bundle;
    const QEMUMachineConfig m_config;
    const QEMUEngineInstallation m_installation;
    const CPUArch m_host;
    const QEMUHostProfile m_profile;
    const VMEngine m_kind;
    const std::filesystem::path m_temporaryFolder;
    const std::shared_ptr<EngineStateBroadcaster> m_broadcaster;
    const QEMUOrphanReaper m_reaper;
    const std::shared_ptr<QEMUEngineCodeVerifier> m_verifier;

    // One operation at a time; every field below is touched only while it is held.
    std::mutex m_actor;
    // The sequence of the last QMP event followed, and its signal, so that an operation returns
    // only after the events the emulator sent before its reply were applied.
    uint64_t m_eventsFollowed = 0;
    std::condition_variable m_eventFollowed;
    std::shared_ptr<ChildProcess> m_qemu;
    std::shared_ptr<ChildProcess> m_swtpm;
    std::shared_ptr<QMPClient> m_qmp;
    std::optional<QEMURuntimePaths> m_runtime;
    // Keeps the run folder from the stale-folder sweep; the engine's programs hold it too.
    FileDescriptor m_runtimeInUse;
    std::shared_ptr<Task> m_eventTask;
    std::shared_ptr<Task> m_keyTask;
    // The sound captures' monitor commands, in order and off the caller's thread.
    std::shared_ptr<SerialQueue> m_soundQueue;
    uint64_t m_soundCaptures = 0;
    bool m_stopRequested = false;
    std::atomic<bool> m_heldForRoom { false };
    // Counts starts, so that a late exit of an earlier run's emulator is recognised.
    uint64_t m_run = 0;
    std::optional<QEMURunRecord> m_runRecord;
    // A start in progress, kept apart from the turn it holds so that a forced stop can end it.
    std::mutex m_startLock;
    bool m_starting = false;
    bool m_startStopped = false;
    std::vector<std::shared_ptr<ChildProcess>> m_startProcesses;
    // Kept apart from the display's state so that `display()` needs no turn.
    mutable std::mutex m_runtimeLock;
    std::optional<std::string> m_vncSocketPath;
};

}
