#pragma once

#include "QuillmoorKit/Configuration/VMRunEngine.h"
#include "QuillmoorKit/Runtime/VirtualMachineDriver.h"

namespace qm {

// Picks the driver by the VM's engine: Windows guests and VMs whose "engine" is "qemu" run in the
// engine, everything else in the virtualization layer.
class EngineDriverFactory : public VirtualMachineDriverFactory {
public:
    using Engine = VMRunEngine;
    static Engine engineFor(const VMConfig& config);

    // The engine's driver maker. The engine registers it; until then engine VMs can't start.
    using EngineDriverMaker = std::function<std::shared_ptr<VirtualMachineDriver>(const VMBundle&, const VMConfig&)>;
    static EngineDriverMaker& engineDriverMaker();

    // Why an engine VM can't be suspended, in words that fit its guest.
    static std::string engineSaveRestoreUnavailableReason(GuestOS guest);

    std::shared_ptr<VirtualMachineDriver> makeDriver(const VMBundle& bundle, const VMConfig& config) override;
};

}
