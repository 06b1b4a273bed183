#pragma once

#include "QuillmoorKit/Bundles/VMBundle.h"
#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/Rules/VMState.h"
#include "QuillmoorKit/Runtime/VMStartOptions.h"
#include "QuillmoorKit/Runtime/VMStopReason.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qm {

class VirtualMachine;
// The engine's session of one run; defined by the engine.
class QEMUSession;

// One run of one VM, whatever engine runs it. Used on the main queue only; callbacks arrive
// there. The operations complete later with no error or the failure, unchanged from the engine.
class VirtualMachineDriver {
public:
    using Completion = std::function<void(std::exception_ptr)>;

    virtual ~VirtualMachineDriver() = default;

    virtual VMState state() const = 0;
    // Called with the machine's state at the time of the call, not of the event behind it.
    virtual void setOnStateChange(std::function<void(VMState)> callback) = 0;
    // Called when the machine ends without being told to.
    virtual void setOnStop(std::function<void(VMStopReason)> callback) = 0;
    // Called with the folder whose full disk the machine holds its guest paused for, and with
    // none once the guest goes on or the run ends. Unless overridden, never called.
    virtual void setOnHeldForRoom(std::function<void(std::optional<std::filesystem::path>)> callback)
    {
        (void)callback;
    }
    // Called with the name of a signal port the guest opened (VirtualMachineConfiguration::
    // signalPorts); a machine without such ports never calls it.
    virtual void setOnGuestSignal(std::function<void(const std::string&)> callback) = 0;
    virtual std::shared_ptr<VirtualMachine> virtualMachine() const = 0;
    virtual std::shared_ptr<QEMUSession> engineSession() const = 0;
    // Why this machine's state can't be saved; none when it can.
    virtual std::optional<std::string> saveRestoreUnavailableReason() = 0;
    // Whether discs can be attached and detached while it runs; none when unknown.
    virtual std::optional<bool> hotPlugDiscSupport() const = 0;

    virtual void start(VMStartOptions options, Completion completion) = 0;
    // Completes once the guest has been asked; the stop itself arrives later, or never.
    virtual void requestStop(Completion completion) = 0;
    virtual void forceStop(Completion completion) = 0;
    virtual void pause(Completion completion) = 0;
    virtual void resume(Completion completion) = 0;
    virtual void saveState(const std::filesystem::path& url, Completion completion) = 0;
    virtual void restoreState(const std::filesystem::path& url, Completion completion) = 0;
};

// Makes a fresh driver for each run; nothing is started yet.
class VirtualMachineDriverFactory {
public:
    virtual ~VirtualMachineDriverFactory() = default;
    virtual std::shared_ptr<VirtualMachineDriver> makeDriver(const VMBundle& bundle, const VMConfig& config) = 0;
};

}
