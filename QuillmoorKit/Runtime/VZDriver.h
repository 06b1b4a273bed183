#pragma once

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Virtualization/VirtualMachine.h"
#include "QuillmoorKit/Runtime/VMConfigurationBuilder.h"
#include "QuillmoorKit/Runtime/VirtualMachineDriver.h"

namespace qm {

// The driver of VMs that run in the virtualization layer inside our own process.
class VZDriver : public VirtualMachineDriver, public std::enable_shared_from_this<VZDriver> {
public:
    // Serial-console sessions, kept by the window side; unset members are skipped.
    struct SerialConsoleSessions {
        std::function<std::optional<SerialPortAttachment>(const UUID&)> attach;
        std::function<void(const UUID&)> detach;
    };
    static SerialConsoleSessions& serialConsoleSessions();

    // Makes the machine from a validated configuration and the path of the VM's package. The
    // simulated machine until the hardware-backed one takes its place.
    using MachineMaker
        = std::function<std::shared_ptr<VirtualMachine>(VirtualMachineConfiguration, const std::filesystem::path&)>;
    static MachineMaker& machineMaker();

    static constexpr const char* notStoppedMessage
        = "The VM wasn't stopped, so its saved state couldn't be restored. Try again.";
    static constexpr const char* missingFileMessage = "The saved state file is missing.";
    // Why a running VM can't be suspended or have a snapshot taken: one sentence, so it also
    // reads as the clause of a longer one.
    static constexpr const char* cannotSaveMessage
        = "The engine this VM runs in can't save its state while it's running, so shut it down first.";

    // Builds the configuration and makes the machine; fails with the builder's errors after
    // closing a console session opened for the attempt.
    static std::shared_ptr<VZDriver> make(const VMBundle& bundle, const VMConfig& config,
        std::optional<VMConfigurationBuilder::Environment> environment = std::nullopt);
    // A driver around a machine made elsewhere.
    static std::shared_ptr<VZDriver> wrap(
        std::shared_ptr<VirtualMachine> machine, GuestOS guest, int64_t hostMajorVersion, MainQueue& queue);

    // The framework's raw states: anything outside 0...9 is an error.
    static VMState mapState(int raw);

    VMState state() const override { return mapState(m_machine->rawState()); }
    void setOnStateChange(std::function<void(VMState)> callback) override { m_onStateChange = std::move(callback); }
    void setOnStop(std::function<void(VMStopReason)> callback) override { m_onStop = std::move(callback); }
    void setOnHeldForRoom(std::function<void(std::optional<std::filesystem::path>)> callback) override
    {
        m_onHeldForRoom = std::move(callback);
    }
    void setOnGuestSignal(std::function<void(const std::string&)> callback) override
    {
        m_onGuestSignal = std::move(callback);
    }
    std::shared_ptr<VirtualMachine> virtualMachine() const override { return m_machine; }
    std::shared_ptr<QEMUSession> engineSession() const override { return nullptr; }
    std::optional<std::string> saveRestoreUnavailableReason() override;
    std::optional<bool> hotPlugDiscSupport() const override;
    void start(VMStartOptions options, Completion completion) override;
    void requestStop(Completion completion) override;
    void forceStop(Completion completion) override;
    void pause(Completion completion) override;
    void resume(Completion completion) override;
    void saveState(const std::filesystem::path& url, Completion completion) override;
    void restoreState(const std::filesystem::path& url, Completion completion) override;

    GuestOS guest() const { return m_guest; }

private:
    VZDriver(std::shared_ptr<VirtualMachine> machine, GuestOS guest, int64_t hostMajorVersion, MainQueue& queue);
    void observe();
    void fail(Completion completion, std::exception_ptr error);

    std::shared_ptr<VirtualMachine> m_machine;
    GuestOS m_guest;
    int64_t m_hostMajorVersion;
    MainQueue& m_queue;
    Subscription m_stateObservation;
    std::function<void(VMState)> m_onStateChange;
    std::function<void(VMStopReason)> m_onStop;
    std::function<void(std::optional<std::filesystem::path>)> m_onHeldForRoom;
    std::function<void(const std::string&)> m_onGuestSignal;
};

}
