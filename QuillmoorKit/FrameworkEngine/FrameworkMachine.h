#pragma once

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Concurrency/Observable.h"
#include "Platform/Concurrency/SerialQueue.h"
#include "Platform/Virtualization/VirtualMachine.h"
#include "QuillmoorKit/Engine/GuestSoundCapture.h"
#include "QuillmoorKit/Engine/QEMUOrphanReaper.h"
#include "QuillmoorKit/Engine/QMPValue.h"
#include "QuillmoorKit/EngineInstallation/QEMUEngineCodeVerifier.h"
#include "QuillmoorKit/FrameworkEngine/FrameworkMachineCommand.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm {

// The virtualization layer's machine on this host: the guest runs in the system's QEMU, started
// through our launcher after the code verifier accepted every program, with the devices of the
// configuration mapped to virtio devices, driven over QMP, its screen on a VNC socket in the run's
// private folder. Lives on the main queue like every machine; the emulator is talked to from a
// serial queue of its own, so no call blocks the main queue.
class FrameworkMachine final : public VirtualMachine, public std::enable_shared_from_this<FrameworkMachine> {
public:
    struct Environment {
        FrameworkMachineHost host;
        // Our launcher; none starts the programs directly (tests of the machine alone).
        std::optional<std::filesystem::path> launcher;
        // The launcher is the engine folder's copy, which the verifier knows; ours beside the
        // application is part of the application itself.
        bool verifyLauncher = false;
        std::shared_ptr<QEMUEngineCodeVerifier> verifier;
        std::optional<std::string> team;
        // Where each run's private folder is made.
        std::filesystem::path runBase;
        // Each run is recorded in its folder, and every start first ends the processes that a
        // crashed application left; none does neither.
        std::optional<QEMUOrphanReaper> reaper;
        // The VM's package, named in the run's record.
        std::filesystem::path bundle;

        // This host: KVM when the probe shows guests really run on it, else TCG; the registered
        // verifier, else Debian's package database; the application's launcher; the standard
        // run records.
        static Environment current();
    };

    static std::shared_ptr<FrameworkMachine> make(
        VirtualMachineConfiguration configuration, Environment environment, MainQueue& queue = MainQueue::shared());
    ~FrameworkMachine() override;

    // Makes the framework engine's machines real ones.
    static void registerAsMachineMaker();

    const VirtualMachineConfiguration& configuration() const override { return m_configuration; }
    int rawState() const override { return int(m_state); }
    Subscription observeState(std::function<void()> changed) override;
    void setDelegate(VirtualMachineDelegate delegate) override { m_delegate = std::move(delegate); }

    void start(Completion completion) override;
    void requestStop() override;
    void stop(Completion completion) override;
    void pause(Completion completion) override;
    void resume(Completion completion) override;
    void saveMachineState(const std::filesystem::path& url, Completion completion) override;
    void restoreMachineState(const std::filesystem::path& url, Completion completion) override;

    void attachUSBMassStorage(StorageDeviceConfiguration device, Completion completion) override;
    void detachUSBMassStorage(const UUID& uuid, Completion completion) override;
    std::vector<StorageDeviceConfiguration> attachedUSBDevices() const override { return m_usbDevices; }
    void setBalloonTargetMemorySize(uint64_t bytes) override;
    uint64_t balloonTargetMemorySize() const override { return m_balloonTarget; }
    void setNetworkAttachment(size_t index, NetworkAttachment attachment) override;
    NetworkAttachment networkAttachment(size_t index) const override;

    void connectToSocketPort(uint32_t port, SocketCompletion completion) override;
    std::optional<Endpoint> sshEndpoint() const override;

    // The VNC socket of the running machine's screen, for the RFB client.
    std::optional<std::string> displaySocket() const override;
    using SoundTap = GuestSoundCapture;
    static constexpr int soundRate = GuestSoundCapture::rate;
    using SoundSamples = GuestSoundCapture::Samples;
    // The guest's sound as it plays, for as long as the tap is held, on a thread of the tap's own;
    // silence stands in while the guest plays nothing. None when the machine isn't running or has
    // no sound card.
    std::unique_ptr<SoundTap> tapSound(SoundSamples samples);

    // The accelerator the machine runs with ("kvm" or "tcg").
    const std::string& accelerator() const { return m_environment.host.accelerator; }

    // The emulator's reason for ending, from its log's text: the last line it wrote about an
    // error, or none.
    static std::optional<std::string> failureLine(const std::string& log);

    // A guest held for room on the host's disk goes on once its folder has this much free,
    // looked at this often.
    static constexpr uintmax_t roomToGoOn = 16 << 20;
    static constexpr std::chrono::seconds roomCheckInterval { 1 };

private:
    struct Run;
    FrameworkMachine(VirtualMachineConfiguration configuration, Environment environment, MainQueue& queue);

    void setState(VirtualMachineState state);
    void later(std::function<void(FrameworkMachine&)> step);
    void refuse(const Completion& completion, const char* operation);
    // Starts the run, again with another guest vsock address while the emulator finds the one it
    // got taken.
    std::shared_ptr<Run> launch();
    std::shared_ptr<Run> launchOnce();
    void followEvents(const std::shared_ptr<Run>& run);
    // `guestInitiated`: a SHUTDOWN the guest made, or a port it opened; `device`: the event's id.
    void handleEvent(
        const std::shared_ptr<Run>& run, const std::string& name, bool guestInitiated, const std::string& device);
    void handleExit(const std::shared_ptr<Run>& run, int32_t status);
    // The folder of the machine's writable disk images with the least room.
    std::filesystem::path fullestFolder() const;
    void holdForRoom(const std::shared_ptr<Run>& run);
    void awaitRoom(const std::shared_ptr<Run>& run);
    // Tells that a held guest goes on, or its run ended.
    void goOnAfterRoom(const std::shared_ptr<Run>& run);
    // Runs a QMP command on the worker, then `done` on the main queue with its failure, if any.
    void command(
        const std::string& name, std::optional<QMPValue> arguments, std::function<void(std::exception_ptr)> done);
    static void finish(const std::shared_ptr<Run>& run);

    VirtualMachineConfiguration m_configuration;
    Environment m_environment;
    MainQueue& m_queue;
    std::shared_ptr<SerialQueue> m_worker;

    // Main queue only.
    VirtualMachineState m_state = VirtualMachineState::stopped;
    Observable<uint64_t> m_stateChanges { 0 };
    VirtualMachineDelegate m_delegate;
    std::shared_ptr<Run> m_run;
    Completion m_stopCompletion;
    std::vector<StorageDeviceConfiguration> m_usbDevices;
    // What each attached USB device's node and device ids were made from, by its tag; devices of
    // the command line have a drive that goes with the device.
    struct USBName {
        UUID name;
        bool fromCommandLine = false;
    };
    std::map<UUID, USBName> m_usbNames;
    std::vector<NetworkAttachment> m_network;
    uint64_t m_balloonTarget = 0;
    uint64_t m_soundTaps = 0;
};

}
