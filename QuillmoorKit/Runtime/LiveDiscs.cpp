/*
 * Lets a disc be changed in a running VM by way of USB mass-storage devices that carry one fixed
 * UUID. While the machine is built, configure tags the installer disc and settles the USB
 * controller; later insert attaches under the same tag and eject finds its devices by it. Neither
 * of those two writes to Record, so the caller has to record the change for discPath to report it.
 */
#include "QuillmoorKit/Runtime/LiveDiscs.h"

#include "Platform/Virtualization/VirtualMachine.h"
#include "QuillmoorKit/Bundles/VMBundle.h"
#include "QuillmoorKit/Runtime/EngineDriverFactory.h"
#include "QuillmoorKit/Runtime/NestedVirtualization.h"

namespace qm::LiveDiscs {

const UUID& deviceUUID()
{
    static const UUID uuid = *UUID::parse("5A1D3C0E-7B42-4E19-9C3A-0D15C0A7E11D");
    return uuid;
}

void tagInstallerDisc(VirtualMachineConfiguration& configuration, const VMConfig& config)
{
    if (!config.installerMedia)
        return;
    auto medium = VMBundle::standardized(config.installerMedia->path);
    // Searches from the back and stops at the first match, so an image attached twice gets the tag
    // on its last device only.
    for (auto device = configuration.storageDevices.rbegin(); device != configuration.storageDevices.rend(); ++device) {
        auto image = device->diskImage();
        if (device->kind == StorageDeviceKind::usbMassStorage && image
            && VMBundle::standardized(image->url) == medium) {
            device->uuid = deviceUUID();
            return;
        }
    }
}

void configure(
    VirtualMachineConfiguration& configuration, const VMConfig& config, int64_t hostMajorVersion, bool nestedSupported)
{
    if (hostMajorVersion < 15)
        return;
    if (config.guest() == GuestOS::linux && NestedVirtualization::isEnabled(config) && nestedSupported
        && configuration.platform)
        configuration.platform->nestedVirtualizationEnabled = true;
    tagInstallerDisc(configuration, config);
    // A restored layout that says something about the controller wins over the configuration and
    // yields exactly one controller or none. If it leaves the question open, the configuration
    // decides, and when that wants none, the controllers already present stay.
    if (config.restoredDeviceLayout && config.restoredDeviceLayout->usbController) {
        configuration.usbControllers.clear();
        if (*config.restoredDeviceLayout->usbController)
            configuration.usbControllers.emplace_back();
    } else if (config.wantsUSBController()) {
        configuration.usbControllers.assign(1, {});
    }
}

Record& Record::shared()
{
    static Record record;
    return record;
}

Subscription Record::observe(std::function<void()> changed)
{
    return m_revision.subscribe([changed = std::move(changed)](const uint64_t&) { changed(); });
}

// An empty path is stored as an entry of its own, because discPath must tell an ejected disc from
// a VM without live changes. The entry is written before the revision moves, so observers read the
// new state.
void Record::record(std::optional<std::string> path, const UUID& id)
{
    m_entries[id] = Entry { std::move(path) };
    m_revision.set(m_revision.get() + 1);
}

void Record::forget(const UUID& id)
{
    // Forgetting a VM that has no entry notifies nobody.
    if (m_entries.erase(id))
        m_revision.set(m_revision.get() + 1);
}

bool canHotPlug(const VMRunner& runner, const std::optional<VMConfig>& config, int64_t hostMajorVersion)
{
    // Without a configuration the engine is not checked and the state and the machine decide.
    if (config && EngineDriverFactory::engineFor(*config) == EngineDriverFactory::Engine::qemu)
        return false;
    if (runner.state() != VMState::running && runner.state() != VMState::paused)
        return false;
    auto machine = runner.displayMachine();
    return machine && hostMajorVersion >= 15 && !machine->configuration().usbControllers.empty();
}

void insert(const std::filesystem::path& url, const VMRunner& runner, int64_t hostMajorVersion,
    std::function<void(std::exception_ptr)> completion)
{
    auto machine = runner.displayMachine();
    // Completes without an error although nothing was attached, so a null result alone does not
    // show that the disc is in. Ask canHotPlug first.
    if (hostMajorVersion < 15 || !machine || machine->configuration().usbControllers.empty())
        return completion(nullptr);
    StorageDeviceConfiguration device;
    // An image that can't be opened throws here. The error goes to the completion, so callers
    // handle it like a failed attach, but it arrives before insert returns.
    try {
        device = { StorageDeviceKind::usbMassStorage, DiskImageAttachment::make(url, true), deviceUUID(), {} };
    } catch (...) {
        return completion(std::current_exception());
    }
    machine->attachUSBMassStorage(std::move(device), std::move(completion));
}

namespace {

    // Detaches one tagged device and then reads the device list afresh, since each detach finishes
    // in a callback. With two tagged devices it detaches twice, and the third look finds none and
    // reports success. The callback's copy of the pointer keeps the machine alive in between.
    void detachNext(std::shared_ptr<VirtualMachine> machine, std::function<void(std::exception_ptr)> completion)
    {
        auto devices = machine->attachedUSBDevices();
        auto tagged = std::find_if(devices.begin(), devices.end(), [](auto& d) { return d.uuid == deviceUUID(); });
        if (tagged == devices.end())
            return completion(nullptr);
        machine->detachUSBMassStorage(deviceUUID(), [machine, completion](std::exception_ptr error) {
            if (error)
                return completion(error);
            detachNext(machine, completion);
        });
    }

}

void eject(const VMRunner& runner, int64_t hostMajorVersion, std::function<void(std::exception_ptr)> completion)
{
    auto machine = runner.displayMachine();
    if (hostMajorVersion < 15 || !machine)
        return completion(nullptr);
    detachNext(machine, std::move(completion));
}

std::optional<std::string> discPath(const VMRunner& runner, const UUID& id, const Record& record)
{
    // Comes before the record, so an entry left over from an ended run is not reported.
    if (!isActive(runner.state()))
        return std::nullopt;
    // An entry decides even when its path is empty. Falling through would show the installer disc
    // again after an eject.
    if (auto found = record.entries().find(id); found != record.entries().end())
        return found->second.path;
    auto& running = runner.runningConfig();
    if (!running || !running->installerMedia)
        return std::nullopt;
    return running->installerMedia->path;
}

}
