/*
 * Decides which driver runs a VM: the rule in VMRunEngines picks the engine, and `makeDriver` then
 * calls either the registered maker or VZDriver. The maker must be registered before the first
 * engine VM is opened.
 */
#include "QuillmoorKit/Runtime/EngineDriverFactory.h"

#include "QuillmoorKit/Rules/VMProblem.h"
#include "QuillmoorKit/Runtime/VZDriver.h"

namespace qm {

EngineDriverFactory::Engine EngineDriverFactory::engineFor(const VMConfig& config)
{
    return VMRunEngines::forConfig(config);
}

EngineDriverFactory::EngineDriverMaker& EngineDriverFactory::engineDriverMaker()
{
    // Built on the first call, so registering from another file's static initializer works.
    // Callers register by assigning through the returned reference.
    static EngineDriverMaker maker;
    return maker;
}

std::string EngineDriverFactory::engineSaveRestoreUnavailableReason(GuestOS guest)
{
    if (guest == GuestOS::windows)
        return "Windows VMs can't be suspended yet. Shut down Windows first.";
    return "VMs that run in the Quillmoor Engine can't be suspended yet. Shut the VM down first.";
}

std::shared_ptr<VirtualMachineDriver> EngineDriverFactory::makeDriver(const VMBundle& bundle, const VMConfig& config)
{
    if (engineFor(config) == Engine::qemu) {
        // Hook: the engine's driver registers itself here.
        if (auto& maker = engineDriverMaker())
            return maker(bundle, config);
        // An unset std::function tests false, so this is reached while no maker is registered.
        throw VMProblem("Can't Open “" + config.name() + "”", "The Quillmoor Engine isn't available on this computer.");
    }
    return VZDriver::make(bundle, config);
}

}
