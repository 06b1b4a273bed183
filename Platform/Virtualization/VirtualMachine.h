#pragma once

#include "Platform/Concurrency/Observable.h"
#include "Platform/Virtualization/VirtualMachineConfiguration.h"
#include "Platform/Virtualization/VirtualizationError.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qm {

// The framework's machine states by their raw values; a machine may report values outside the
// list, which callers treat as an error.
enum class VirtualMachineState : int {
    stopped = 0,
    running = 1,
    paused = 2,
    error = 3,
    starting = 4,
    pausing = 5,
    resuming = 6,
    stopping = 7,
    saving = 8,
    restoring = 9,
};

// What the machine tells of its guest on its own. Delivered on the main queue.
struct VirtualMachineDelegate {
    std::function<void()> guestDidStop;
    std::function<void(std::exception_ptr)> didStopWithError;
    // The machine holds its guest paused because the host's disk holding `folder` is full, and
    // lets it go on once there is room: the folder while held, none once it goes on or ends.
    std::function<void(std::optional<std::filesystem::path> folder)> heldForRoom;
    // The guest opened the signal port of this name (VirtualMachineConfiguration::signalPorts).
    std::function<void(const std::string&)> guestOpenedSignalPort;
};

// One virtual machine made from a validated configuration. Lives on the main queue: every
// operation is called there and completes there, later, with no error or the failure
// (VirtualizationError). Dropping the machine ends it.
class VirtualMachine {
public:
    using Completion = std::function<void(std::exception_ptr)>;

    virtual ~VirtualMachine() = default;

    virtual const VirtualMachineConfiguration& configuration() const = 0;
    // The raw state (see VirtualMachineState).
    virtual int rawState() const = 0;
    // Called after every state change (not for the state at subscription).
    [[nodiscard]] virtual Subscription observeState(std::function<void()> changed) = 0;
    virtual void setDelegate(VirtualMachineDelegate delegate) = 0;

    virtual void start(Completion completion) = 0;
    // Asks the guest to power off; fails at once (VirtualizationError) when the machine isn't running.
    virtual void requestStop() = 0;
    // Ends the machine without asking the guest.
    virtual void stop(Completion completion) = 0;
    virtual void pause(Completion completion) = 0;
    virtual void resume(Completion completion) = 0;
    virtual void saveMachineState(const std::filesystem::path& url, Completion completion) = 0;
    virtual void restoreMachineState(const std::filesystem::path& url, Completion completion) = 0;

    // Runtime devices of a running machine.
    virtual void attachUSBMassStorage(StorageDeviceConfiguration device, Completion completion) = 0;
    virtual void detachUSBMassStorage(const UUID& uuid, Completion completion) = 0;
    virtual std::vector<StorageDeviceConfiguration> attachedUSBDevices() const = 0;
    // Needs a balloon device; ignored otherwise.
    virtual void setBalloonTargetMemorySize(uint64_t bytes) = 0;
    virtual uint64_t balloonTargetMemorySize() const = 0;
    // Plugs or unplugs the network device at `index` (in configuration order).
    virtual void setNetworkAttachment(size_t index, NetworkAttachment attachment) = 0;
    virtual NetworkAttachment networkAttachment(size_t index) const = 0;

    // Connects to a port of the running machine's socket device. The completion gets a connected
    // stream descriptor, or none and the failure (VirtualizationError).
    using SocketCompletion = std::function<void(std::shared_ptr<FileDescriptor>, std::exception_ptr)>;
    virtual void connectToSocketPort(uint32_t port, SocketCompletion completion)
    {
        (void)port;
        completion(nullptr, std::make_exception_ptr(VirtualizationError::featureUnsupported()));
    }

    // Where the host reaches the guest's SSH server when its own address can't be reached from
    // the host (user-mode NAT forwards a loopback port); none otherwise.
    struct Endpoint {
        std::string host;
        uint16_t port = 0;
        bool operator==(const Endpoint&) const = default;
    };
    virtual std::optional<Endpoint> sshEndpoint() const { return std::nullopt; }

    // The VNC socket on which the running machine shows its screen; none while it doesn't run or
    // has no display, and on machines whose screen reaches the host another way.
    virtual std::optional<std::string> displaySocket() const { return std::nullopt; }
};

}
