#pragma once

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Virtualization/VirtualMachine.h"
#include "Platform/Virtualization/VirtualizationError.h"

#include <optional>

namespace qm {

// A machine that boots nothing: it walks the framework's states by the framework's rules, one
// step per `stepDelay` on the main queue, and can be steered to fail or stop on its own.
class SimulatedVirtualMachine : public VirtualMachine, public std::enable_shared_from_this<SimulatedVirtualMachine> {
public:
    // What the next operations do; a set failure is used once.
    struct Script {
        std::optional<VirtualizationError> startFailure;
        std::optional<VirtualizationError> stopFailure;
        std::optional<VirtualizationError> pauseFailure;
        std::optional<VirtualizationError> resumeFailure;
        std::optional<VirtualizationError> requestStopFailure;
        // The guest powers off when asked.
        bool guestHonorsStopRequest = true;
        // Presses of the power button the guest misses first, as one still starting does.
        int stopRequestsMissed = 0;
        // A failed start leaves the machine in `error` instead of `stopped`.
        bool startFailureLeavesError = false;
    };

    static std::shared_ptr<SimulatedVirtualMachine> make(
        VirtualMachineConfiguration configuration, MainQueue& queue = MainQueue::shared());

    Script script;
    MainQueue::Clock::duration stepDelay {};
    // How many times each operation was called.
    struct Calls {
        int start = 0, requestStop = 0, stop = 0, pause = 0, resume = 0;
    } calls;

    // The forwarded SSH endpoint the machine reports while it isn't stopped.
    std::optional<Endpoint> endpoint;

    // The guest powers off by itself.
    void simulateGuestPowerOff();
    // The guest opens the signal port `name`; only a port of the configuration's is told.
    void simulateSignalPortOpened(const std::string& name);
    // The machine fails while running.
    void simulateFailure(VirtualizationError error);
    // Moves to any raw state, reporting it, without a notification of a stop.
    void simulateRawState(int raw);
    // The machine holds its guest paused for room on the disk holding `folder`; with none, the
    // guest goes on.
    void simulateHeldForRoom(std::optional<std::filesystem::path> folder);

    const VirtualMachineConfiguration& configuration() const override { return m_configuration; }
    int rawState() const override { return m_state; }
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
    std::optional<Endpoint> sshEndpoint() const override
    {
        return m_state == int(VirtualMachineState::stopped) ? std::nullopt : endpoint;
    }

private:
    SimulatedVirtualMachine(VirtualMachineConfiguration configuration, MainQueue& queue);
    void setState(VirtualMachineState state);
    void later(std::function<void(SimulatedVirtualMachine&)> step);
    void complete(Completion completion, std::exception_ptr error);
    // Refuses an operation the current state doesn't allow.
    bool refuseUnless(std::initializer_list<VirtualMachineState> allowed, const Completion& completion);

    VirtualMachineConfiguration m_configuration;
    MainQueue& m_queue;
    int m_state = int(VirtualMachineState::stopped);
    Observable<uint64_t> m_stateChanges { 0 };
    VirtualMachineDelegate m_delegate;
    std::vector<StorageDeviceConfiguration> m_usbDevices;
    uint64_t m_balloonTarget = 0;
    std::vector<NetworkAttachment> m_network;
};

}
