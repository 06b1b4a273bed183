#pragma once

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/SerialQueue.h"
#include "QuillmoorKit/Configuration/CPUArch.h"
#include "QuillmoorKit/Engine/QEMUMachineConfig.h"
#include "QuillmoorKit/Engine/VirtualMachineEngine.h"
#include "QuillmoorKit/EngineDriver/GuestKeySending.h"
#include "QuillmoorKit/EngineDriver/QEMUSession.h"
#include "QuillmoorKit/EngineInstallation/EngineStore.h"
#include "QuillmoorKit/EngineInstallation/QEMUEngineInstallation.h"
#include "QuillmoorKit/Rules/VMProblem.h"
#include "QuillmoorKit/Runtime/VirtualMachineDriver.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace qm {

// The driver of every VM that runs in the engine: one engine and one session per run. Lives on
// the main queue; the engine's operations, which may take as long as a start takes, run on a
// queue of the driver's own and complete on the main queue.
// Where an Arm VM would run without the system's Arm emulator and firmware.
inline constexpr const char* armPackagesNote
    = "Arm VMs need the system's Arm emulator and firmware. Install them (sudo apt install qemu-system-arm "
      "qemu-efi-aarch64), then start the VM again.";
// Where files of the packages every engine needs went missing after it was set up.
inline constexpr const char* x86PackagesNote
    = "The Quillmoor Engine can't run x86-64 VMs: files it takes from the system's QEMU packages are missing. "
      "Install them again (sudo apt install --reinstall qemu-system-x86 qemu-utils ovmf), then start the VM again.";

class QEMUDriver : public VirtualMachineDriver,
                   public GuestKeySending,
                   public std::enable_shared_from_this<QEMUDriver> {
public:
    // The engine's key names of a combination ("ctrl", "alt", ... then the key's own), or none when
    // the key has no name: `KeyCombo::qemuKeyNames` unless a test puts another in.
    using KeyNamer = std::function<std::optional<std::vector<std::string>>(const KeyCombo&)>;
    static KeyNamer& keyNamer();
    // Presses the named keys together for the given milliseconds; QEMUEngine::sendKeys.
    using KeySender = std::function<void(const std::vector<std::string>& keys, int holdMilliseconds)>;
    static constexpr int keyHoldMilliseconds = 100;
    static constexpr std::chrono::milliseconds pauseBetweenCombos { 150 };

    using EngineMaker = std::function<std::shared_ptr<VirtualMachineEngine>(const std::filesystem::path& bundle,
        const QEMUMachineConfig& settings, const QEMUEngineInstallation& installation, CPUArch host)>;

    // What `make` works with; `current()` is the application's engine store, the real engine and
    // the main queue.
    struct Environment {
        std::function<std::optional<QEMUEngineInstallation>()> installation;
        // Why there is no installation, when there is none; unset: not set up yet.
        std::function<EngineStore::Status()> status;
        CPUArch host = CPUArch::x86_64;
        EngineMaker makeEngine;
        MainQueue* queue = nullptr;

        static Environment current();
    };

    static constexpr CPUArch hostArchitecture()
    {
#if defined(__aarch64__)
        return CPUArch::arm64;
#else
        return CPUArch::x86_64;
#endif
    }

    // Fails with the engine-needed problem, QEMUEngineError engineMissing, or the "Can't Open"
    // problem of an unreadable QEMU.json, in that order; nothing is written.
    static std::shared_ptr<QEMUDriver> make(const VMBundle& bundle, const VMConfig& config);
    static std::shared_ptr<QEMUDriver> make(
        const VMBundle& bundle, const VMConfig& config, const Environment& environment);
    // A driver over an engine made elsewhere; keys go to `keys` (to QEMUEngine when none is given
    // and the engine is one).
    static std::shared_ptr<QEMUDriver> wrap(std::shared_ptr<VirtualMachineEngine> engine,
        const std::filesystem::path& bundle, GuestOS guest, MainQueue& queue, KeySender keys = nullptr);

    // Why the VM can't run in the engine on this computer; nothing when it can. The shared store
    // sets the engine up from the system's packages first when none is set up yet.
    static std::optional<VMProblem> engineNeededProblem(const VMConfig& config);
    // `status` says why there is no installation: packages missing, or setting up failed.
    static std::optional<VMProblem> engineNeededProblem(const VMConfig& config,
        const std::optional<QEMUEngineInstallation>& installation,
        const EngineStore::Status& status = EngineStore::Status::notInstalled());

    ~QEMUDriver() override;

    VMState state() const override;
    void setOnStateChange(std::function<void(VMState)> callback) override
    {
        m_onStateChange = std::move(callback);
    }
    void setOnStop(std::function<void(VMStopReason)> callback) override
    {
        m_onStop = std::move(callback);
    }
    void setOnHeldForRoom(std::function<void(std::optional<std::filesystem::path>)> callback) override
    {
        m_onHeldForRoom = std::move(callback);
    }
    // The engine's machines have no signal ports: nothing in them reads a seed.
    void setOnGuestSignal(std::function<void(const std::string&)>) override { }
    std::shared_ptr<VirtualMachine> virtualMachine() const override
    {
        return nullptr;
    }
    std::shared_ptr<QEMUSession> engineSession() const override
    {
        return m_session;
    }
    std::optional<std::string> saveRestoreUnavailableReason() override;
    std::optional<bool> hotPlugDiscSupport() const override
    {
        return std::nullopt;
    }
    void start(VMStartOptions options, Completion completion) override;
    void requestStop(Completion completion) override;
    void forceStop(Completion completion) override;
    void pause(Completion completion) override;
    void resume(Completion completion) override;
    void saveState(const std::filesystem::path& url, Completion completion) override;
    void restoreState(const std::filesystem::path& url, Completion completion) override;

    // Skips combinations without names; after each one sent it pauses before the next (also after
    // the last). The first failure ends the sequence.
    void sendKeys(std::vector<KeyCombo> combos, std::function<void(std::exception_ptr)> completion) override;
    // How the pause between combinations waits; tests replace it.
    std::function<void(std::chrono::milliseconds)> sleep;

    // The last engine state the driver took.
    const EngineRunState& engineState() const
    {
        return m_engineState;
    }
    const std::shared_ptr<VirtualMachineEngine>& engine() const
    {
        return m_engine;
    }

    // Takes one state from the engine's stream: a late `starting` while up, and `stopped` before
    // the engine ever ran, are dropped; a stop or failure while up is reported first, then the
    // state.
    void handleEngineState(const EngineRunState& state);

    // A guest held for room on the host's disk goes on once the package's folder has this much
    // free, looked at this often.
    static constexpr uintmax_t roomToGoOn = 16 << 20;
    static constexpr std::chrono::seconds roomCheckInterval { 1 };

private:
    QEMUDriver(std::shared_ptr<VirtualMachineEngine> engine, GuestOS guest, MainQueue& queue);
    // Tells of a guest the engine holds for room, or that it went on, as the engine's state shows.
    void followHeldForRoom();
    void awaitRoom();
    // Runs the engine operation on `worker`; on success optionally adopts the engine's state.
    void perform(SerialQueue& worker, std::function<void(VirtualMachineEngine&)> operation, bool adoptState,
        Completion completion);

    std::shared_ptr<VirtualMachineEngine> m_engine;
    GuestOS m_guest;
    MainQueue& m_queue;
    std::shared_ptr<QEMUSession> m_session;
    EngineRunState m_engineState = EngineRunState::stopped();
    // The engine has been seen in a state other than `stopped`.
    bool m_engineWasActive = false;
    std::function<void(VMState)> m_onStateChange;
    std::function<void(VMStopReason)> m_onStop;
    std::function<void(std::optional<std::filesystem::path>)> m_onHeldForRoom;
    std::filesystem::path m_bundle;
    // The folder whose full disk the guest is held for, while it is.
    std::optional<std::filesystem::path> m_heldFor;
    uint64_t m_holds = 0;
    KeySender m_keyEngine;
    std::unique_ptr<SerialQueue> m_work;
    // Keys have their own queue, so that their pauses never hold up a stop.
    std::unique_ptr<SerialQueue> m_keys;
    // Forced stops have their own queue, so that they never wait for a start to end.
    std::unique_ptr<SerialQueue> m_stops;
};

// Lets the runtime make engine drivers. The application calls it once at start.
void registerEngineDriver();

}
