/*
 * Turns a VM's settings and bundle files into the configuration that a Linux or other guest starts
 * from; macOS and Windows guests are refused with a BuildError. build() lays down sizes, platform
 * and devices, and later steps amend earlier ones: a kernel boot replaces the EFI loader, and the
 * disk policy replaces the boot disk's attachment. Building touches the disk, since it may create
 * the machine identifier and the EFI variable store in the bundle and opens host disks. An
 * unusable drive stops it with a DriveBuildError, while a missing installer image or shared folder
 * is left out. Facts such as the host's version and the choice of engine come in through
 * Environment.
 */
#include "QuillmoorKit/Runtime/VMConfigurationBuilder.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Host/Host.h"
#include "Platform/Text/Text.h"
#include "Platform/Virtualization/VirtualizationError.h"
#include "QuillmoorKit/Bundles/NoRoomError.h"
#include "QuillmoorKit/Bundles/QuillmoorPaths.h"
#include "QuillmoorKit/Configuration/DiskAttachmentPolicy.h"
#include "QuillmoorKit/Configuration/SharedFolderList.h"
#include "QuillmoorKit/Configuration/VMRunEngine.h"
#include "QuillmoorKit/Configuration/VMSupport.h"
#include "QuillmoorKit/Library/DeviceLayout.h"
#include "QuillmoorKit/Provisioning/CloudInitSeed.h"
#include "QuillmoorKit/Provisioning/LinuxToolsDisc.h"
#include "QuillmoorKit/Runtime/LiveDiscs.h"
#include "QuillmoorKit/Runtime/NestedVirtualization.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>

namespace qm {

namespace fs = std::filesystem;

namespace {

    constexpr const char* sharedFolderTag = "quillmoor";
    constexpr const char* cloudInitDiscName = "CloudInit.iso";

    bool fileExists(const fs::path& path)
    {
        // With an error code, a path that can't be examined counts as absent instead of throwing.
        std::error_code error;
        return fs::exists(path, error);
    }

    DiskImageCaching caching(DiskCachingChoice choice)
    {
        switch (choice) {
        case DiskCachingChoice::automatic:
            return DiskImageCaching::automatic;
        case DiskCachingChoice::cached:
            return DiskImageCaching::cached;
        case DiskCachingChoice::uncached:
            return DiskImageCaching::uncached;
        }
        // Reached only by a value outside the enumerators.
        return DiskImageCaching::automatic;
    }

    StorageDeviceConfiguration readOnlyVirtioDisc(const fs::path& url)
    {
        return { StorageDeviceKind::virtioBlock, DiskImageAttachment::make(url, true), std::nullopt, {} };
    }

    std::string lastComponent(const std::string& path)
    {
        return fs::path(path).filename().string();
    }

    // A scheme followed by "://" and no blanks or control characters anywhere.
    bool isURL(const std::string& text)
    {
        auto separator = text.find("://");
        if (separator == std::string::npos || separator == 0 || !std::isalpha(uint8_t(text[0])))
            return false;
        for (size_t i = 0; i < separator; ++i)
            if (!std::isalnum(uint8_t(text[i])) && text[i] != '+' && text[i] != '-' && text[i] != '.')
                return false;
        // The cast keeps non-ASCII letters in: as a signed char their bytes would be negative and
        // count as control characters.
        return std::none_of(text.begin(), text.end(), [](char c) { return uint8_t(c) <= 0x20 || c == 0x7f; });
    }

}

VMConfigurationBuilder::DriveBuildError VMConfigurationBuilder::DriveBuildError::problem(
    const std::string& name, const std::string& message)
{
    return DriveBuildError(Kind::problem, "The drive “" + name + "” can't be used. " + message);
}

VMConfigurationBuilder::DriveBuildError VMConfigurationBuilder::DriveBuildError::missingFile(const std::string& name)
{
    return DriveBuildError(Kind::missingFile,
        "The drive “" + name + "” can't be found. Put it back, or remove it in VM Settings ▸ Drives.");
}

VMConfigurationBuilder::DriveBuildError VMConfigurationBuilder::DriveBuildError::cannotOpenDevice(
    const std::string& name, int32_t code)
{
    // The code is an errno value. Two causes get advice of their own; the others get the system's
    // text as a sentence, such as "No such file or directory." for ENOENT.
    std::string reason;
    if (code == EPERM || code == EACCES)
        reason = "Only administrators and members of the “disk” group can open whole disks.";
    else if (code == EBUSY)
        reason = "It is in use. Unmount its volumes first.";
    else
        reason = std::string(std::strerror(code)) + ".";
    return DriveBuildError(Kind::cannotOpenDevice, "Quillmoor can't open " + name + ". " + reason);
}

namespace {

    std::string buildErrorText(VMConfigurationBuilder::BuildError::Kind kind)
    {
        using Kind = VMConfigurationBuilder::BuildError::Kind;
        switch (kind) {
        case Kind::missingPlatformFiles:
            return "This macOS VM is missing its hardware files. Reinstall it, or restore it from a backup.";
        case Kind::unsupportedHardwareModel:
            return "This macOS version needs a Mac with a newer macOS.";
        case Kind::appleSiliconRequired:
            return VMSupport::macOSNeedsAMac;
        case Kind::runsInEngine:
            return "Windows VMs run in the Quillmoor Engine.";
        }
        return {};
    }

}

// The base class is built before m_kind, so the text is worked out from the argument and not from
// the member.
VMConfigurationBuilder::BuildError::BuildError(Kind kind)
    : Error(buildErrorText(kind))
    , m_kind(kind)
{
}

VMConfigurationBuilder::Environment VMConfigurationBuilder::Environment::current()
{
    // A host that reports no version counts as major version 0, which is also what the nested
    // virtualization check is then given.
    auto version = Host::osVersionComponents();
    int64_t major = version.empty() ? 0 : version.front();
    // The last two are functions, so the tools disc is looked up and the engine chosen when a
    // build asks, not when the environment is made.
    return { major, NestedVirtualization::hostSupports(major), QuillmoorPaths::disposable(),
        [] { return qm::linuxToolsDiscImageURL(); },
        [](const VMConfig& config) { return VMRunEngines::forConfig(config) == VMRunEngine::qemu; } };
}

bool wantsLinuxAgentSocket(const VMConfig& config)
{
    if (config.guest() != GuestOS::linux)
        return false;
    // A restored layout decides alone, and one that doesn't mention the socket means none. Only a
    // Linux VM without such a layout gets the socket by default.
    if (config.restoredDeviceLayout)
        return config.restoredDeviceLayout->linuxAgentSocket.value_or(false);
    return true;
}

DirectorySharingDeviceConfiguration makeMultipleDirectoryShare(
    const std::string& tag, const std::vector<SharedFolder>& folders)
{
    DirectorySharingDeviceConfiguration device { tag, {} };
    // The names the settings show, given over the whole list so a missing folder keeps its name.
    auto names = SharedFolderList::mountNames(folders);
    for (auto& folder : folders) {
        std::error_code error;
        // A folder that is gone, or is now a file, is skipped so that it doesn't keep the VM from
        // starting.
        if (!fs::is_directory(folder.path, error))
            continue;
        // at() throws for an unknown id, so this relies on mountNames naming each folder in the
        // list.
        device.directories.emplace(names.at(folder.id), SharedDirectory { folder.path, folder.readOnly });
    }
    return device;
}

// The order of steps matters. The kernel boot must follow the generic platform, whose loader it
// replaces; the disk policy must follow the boot disk it looks for; and the network step raises
// the socket count that is set to 0 before it. Storage runs from the boot disk through the drives,
// the installer and the seed to the Linux tools disc.
VirtualMachineConfiguration VMConfigurationBuilder::build() const
{
    VirtualMachineConfiguration configuration;
    // A count outside what the host allows is moved to the nearest bound, so settings made on a
    // larger machine still build here.
    configuration.cpuCount = std::clamp(config.spec.cpuCount, VirtualMachineConfiguration::minimumAllowedCPUCount,
        VirtualMachineConfiguration::maximumAllowedCPUCount());
    // The model keeps memoryMB in range; a negative value simply meets the minimum.
    uint64_t memory = config.spec.memoryMB > 0 ? uint64_t(config.spec.memoryMB) * 1048576u : 0;
    // 2048 MB comes to 2147483648 bytes. The test for a positive value has to precede the cast:
    // cast first, -1 would turn into a huge number and end at the maximum.
    configuration.memorySize = std::clamp(memory, VirtualMachineConfiguration::minimumAllowedMemorySize,
        VirtualMachineConfiguration::maximumAllowedMemorySize());

    // Refused before the generic platform step, which may write files into the bundle.
    switch (config.guest()) {
    case GuestOS::macOS:
        throw BuildError(BuildError::Kind::appleSiliconRequired);
    case GuestOS::windows:
        throw BuildError(BuildError::Kind::runsInEngine);
    case GuestOS::linux:
    case GuestOS::other:
        break;
    }
    applyGenericPlatform(configuration);

    auto& storage = configuration.storageDevices;
    storage.push_back(bootDiskDevice());
    for (auto& device : driveDevices())
        storage.push_back(std::move(device));
    // Unlike a missing drive, a missing installer image is no error, so the VM can still be built
    // once that file is gone.
    if (config.installerMedia && fileExists(config.installerMedia->path))
        storage.push_back({ StorageDeviceKind::usbMassStorage,
            DiskImageAttachment::make(config.installerMedia->path, config.installerMedia->readOnly), std::nullopt,
            {} });
    for (auto& device : extraDiscDevices())
        storage.push_back(std::move(device));

    auto devices = config.devices();
    configuration.entropyDevices = devices.entropy ? 1 : 0;
    configuration.memoryBalloonDevices = devices.memoryBalloon ? 1 : 0;
    // One device carries both directions, and there is none when both are off.
    if (config.sound.output || config.sound.input)
        configuration.audioDevices.push_back({ config.sound.output, config.sound.input });
    // The device is made even when none of its folders exist; its directory list is then empty.
    if (DeviceLayout::hasSharedFolderDevice(config) && !environment.runsInEngine(config))
        configuration.directorySharingDevices.push_back(
            makeMultipleDirectoryShare(sharedFolderTag, config.sharedFolders));
    if (config.guest() == GuestOS::linux && config.clipboardSharing)
        configuration.consoleDevices.push_back({ { { ConsoleDeviceConfiguration::spiceAgentPortName, true } } });
    // Only macOS guests get a socket device of their own; the Linux agent's comes with the network step.
    configuration.socketDevices = 0;
    if (serialAttachment)
        configuration.serialPorts.push_back({ *serialAttachment });
    // Where the guest gets its seed, it tells the host it has read it (CloudInitSeed::signalPortName).
    if (config.guest() == GuestOS::linux && fileExists(bundle.url() / cloudInitDiscName))
        configuration.signalPorts.emplace_back(CloudInitSeed::signalPortName);

    applyNetworkCardsAndLinuxTools(configuration);
    applyKernelBoot(configuration);
    applyBootDiskPolicy(configuration);
    LiveDiscs::configure(
        configuration, config, environment.hostMajorVersion, environment.nestedVirtualizationSupported);
    // Validated last, so that it sees the result of all the replacements above.
    configuration.validate();
    return configuration;
}

void VMConfigurationBuilder::applyGenericPlatform(VirtualMachineConfiguration& configuration) const
{
    auto identifierFile = bundle.machineIdentifier();
    std::optional<GenericMachineIdentifier> identifier;
    // A missing, unreadable or malformed file all end up as no identifier, and a new one is made
    // below.
    try {
        identifier = GenericMachineIdentifier::fromData(FileIO::read(identifierFile, 4096));
    } catch (const std::exception&) {
    }
    if (!identifier) {
        identifier = GenericMachineIdentifier::make();
        // Stored at once, so that the next build reads the same identifier and the guest doesn't
        // find itself on another machine.
        NoRoomError::writeAtomically(identifierFile, identifier->dataRepresentation());
    }
    configuration.platform = GenericPlatformConfiguration { *identifier, false };

    // The store keeps the guest's EFI boot entries between starts, so it is created only where
    // there is no file yet. That happens even for a VM whose loader applyKernelBoot replaces
    // afterwards.
    auto nvram = bundle.nvram();
    configuration.bootLoader
        = EFIBootLoader { fileExists(nvram) ? EFIVariableStore { nvram } : EFIVariableStore::create(nvram) };
    configuration.graphicsDevices.push_back({ config.display.widthPixels, config.display.heightPixels });
    configuration.keyboards = 1;
    configuration.pointingDevices = 1;
}

// applyBootDiskPolicy finds this device again by its kind and its path, so a change to either here
// must be made there as well.
StorageDeviceConfiguration VMConfigurationBuilder::bootDiskDevice() const
{
    return { StorageDeviceKind::virtioBlock,
        DiskImageAttachment::make(bundle.disk(), false, DiskImageCaching::automatic, DiskSynchronization::full),
        std::nullopt, {} };
}

std::vector<StorageDeviceConfiguration> VMConfigurationBuilder::driveDevices() const
{
    std::vector<StorageDeviceConfiguration> devices;
    // Problems are worked out for the whole list, but the first one in drive order throws, and the
    // drives after it are never opened.
    auto problems = config.driveProblems();
    for (auto& drive : config.drives()) {
        if (auto problem = problems.find(drive.id); problem != problems.end()) {
            // These two references are paths, so only the last part is shown: "/images/data.img"
            // reads as "data.img". Other references are shown whole.
            bool named = drive.source == DriveSource::external || drive.source == DriveSource::blockDevice;
            throw DriveBuildError::problem(named ? lastComponent(drive.reference) : drive.reference, problem->second);
        }
        auto attachment = driveAttachment(drive);
        // Holds for an interface that is neither USB nor NVMe.
        StorageDeviceKind kind = StorageDeviceKind::virtioBlock;
        if (drive.interface == DriveInterface::usb)
            kind = StorageDeviceKind::usbMassStorage;
        else if (drive.interface == DriveInterface::nvme)
            kind = StorageDeviceKind::nvme;
        devices.push_back({ kind, std::move(attachment), std::nullopt, {} });
    }
    return devices;
}

StorageAttachment VMConfigurationBuilder::driveAttachment(const DriveConfig& drive) const
{
    // A read-only image has no writes to flush. The choice is used for image files only;
    // openBlockDevice sets its own.
    auto sync = drive.readOnly ? DiskSynchronization::none : DiskSynchronization::full;
    switch (drive.source) {
    case DriveSource::bundle: {
        auto url = drive.fileURL(bundle.url());
        // A reference that yields no path is reported just like a file that isn't there.
        if (!url || !fileExists(*url))
            throw DriveBuildError::missingFile(drive.reference);
        return DiskImageAttachment::make(*url, drive.readOnly, DiskImageCaching::automatic, sync);
    }
    case DriveSource::external: {
        auto name = lastComponent(drive.reference);
        // Tested before the kind of file, so that a missing image gets the advice to put it back
        // and not the message that it isn't a disk image.
        if (!fileExists(drive.reference))
            throw DriveBuildError::missingFile(name);
        // A stored path reaches the guest writable, so it must be a full path to an image file.
        std::error_code error;
        // A relative path would depend on the process's working directory. The file test follows
        // symbolic links, so a link to an image passes, while a directory or a device doesn't.
        if (!fs::path(drive.reference).is_absolute() || !fs::is_regular_file(drive.reference, error))
            throw DriveBuildError::problem(name, "It isn't a disk image file.");
        return DiskImageAttachment::make(drive.reference, drive.readOnly, DiskImageCaching::automatic, sync);
    }
    case DriveSource::blockDevice:
        return openBlockDevice(openWholeDisk(drive.reference, drive.readOnly), drive.readOnly);
    case DriveSource::network: {
        // Trimmed first because isURL refuses blanks anywhere; the trimmed text is also what the
        // attachment gets.
        auto url = std::string(Text::trimmed(drive.reference, Text::spacesAndTabs));
        if (!isURL(url))
            throw DriveBuildError::problem(drive.reference, "Its URL isn't valid.");
        return NetworkBlockDeviceAttachment::make(url, 15.0, drive.readOnly);
    }
    }
    // Reached only by a source outside the cases above.
    throw DriveBuildError::problem(drive.reference, "Its source isn't known.");
}

// The path may name something other than a disk. O_NONBLOCK keeps the open from waiting on a FIFO
// opened for reading, and O_NOCTTY keeps a terminal from becoming the process's own, until the
// check below turns both away.
std::shared_ptr<FileDescriptor> VMConfigurationBuilder::openWholeDisk(const std::string& path, bool readOnly)
{
    // O_EXCL on a block device fails with EBUSY while it is mounted or otherwise claimed, so a
    // host disk in use is never handed to a guest.
    auto descriptor = std::make_shared<FileDescriptor>(
        ::open(path.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_EXCL | O_NOCTTY | O_NONBLOCK));
    if (!descriptor->isOpen())
        throw DriveBuildError::cannotOpenDevice(path, errno);
    struct stat info { };
    // Asks the open descriptor and not the path, so what is checked is what the guest gets, even
    // if the path is changed meanwhile.
    if (::fstat(descriptor->get(), &info) != 0 || !S_ISBLK(info.st_mode))
        throw DriveBuildError::problem(lastComponent(path), "It isn't a disk device.");
    return descriptor;
}

BlockDeviceAttachment VMConfigurationBuilder::openBlockDevice(std::shared_ptr<FileDescriptor> descriptor, bool readOnly)
{
    return { std::move(descriptor), readOnly, DiskSynchronization::full };
}

std::vector<StorageDeviceConfiguration> VMConfigurationBuilder::extraDiscDevices() const
{
    std::vector<StorageDeviceConfiguration> devices;
    // build() makes the same test before it adds the signal port, so seed and port come together.
    // Keep the two conditions alike.
    auto seed = bundle.url() / cloudInitDiscName;
    if (config.guest() == GuestOS::linux && fileExists(seed))
        devices.push_back(readOnlyVirtioDisc(seed));
    return devices;
}

void VMConfigurationBuilder::applyNetworkCardsAndLinuxTools(VirtualMachineConfiguration& configuration) const
{
    for (auto& card : config.allNetworkCards()) {
        NetworkDeviceConfiguration device;
        // The length check guards the copy into an array of six bytes. A card whose address
        // doesn't parse is still added, without an address set here.
        if (auto mac = MACAddress::parse(card.macAddress); mac && mac->bytes.size() == 6) {
            std::array<uint8_t, 6> bytes {};
            std::copy(mac->bytes.begin(), mac->bytes.end(), bytes.begin());
            device.macAddress = bytes;
        }
        configuration.networkDevices.push_back(device);
    }
    if (wantsLinuxAgentSocket(config) && configuration.socketDevices == 0)
        configuration.socketDevices = 1;
    // The lookup itself may be absent, and calling an empty function would throw. An absent lookup
    // and a lookup that finds no disc both leave the VM without one, and no error.
    if (config.attachesLinuxToolsDisc() && environment.linuxToolsDiscImageURL)
        if (auto disc = environment.linuxToolsDiscImageURL())
            configuration.storageDevices.push_back(readOnlyVirtioDisc(*disc));
}

void VMConfigurationBuilder::applyKernelBoot(VirtualMachineConfiguration& configuration) const
{
    auto boot = config.kernelBoot();
    if (config.guest() != GuestOS::linux || !boot)
        return;
    // A missing kernel file stops the build; it doesn't fall back to the EFI loader that is
    // already in place.
    if (auto problem = boot->missingFileProblem(bundle.url()))
        throw ExtrasError::kernelBoot(*problem);
    // Takes the place of the EFI loader from applyGenericPlatform. The initial ramdisk is
    // optional, and its path is taken from the bundle's folder.
    configuration.bootLoader = LinuxBootLoader { boot->kernelURL(bundle.url()),
        boot->initialRamdisk ? std::optional<fs::path>(bundle.url() / *boot->initialRamdisk) : std::nullopt,
        boot->commandLine };
}

void VMConfigurationBuilder::applyBootDiskPolicy(VirtualMachineConfiguration& configuration) const
{
    auto policy = DiskAttachmentPolicy::forMainDisk(config, isInsideFolder(bundle.url(), environment.disposableFolder));
    // A default policy leaves the automatic caching and full synchronization that bootDiskDevice
    // chose.
    if (policy == DiskAttachmentPolicy {})
        return;
    // Both sides are standardized, so that two spellings of one path still match.
    auto disk = VMBundle::standardized(bundle.disk());
    for (auto& device : configuration.storageDevices) {
        auto image = device.diskImage();
        // Drives, discs and network attachments fail one of these tests and keep what they have.
        if (device.kind != StorageDeviceKind::virtioBlock || !image || VMBundle::standardized(image->url) != disk)
            continue;
        auto sync = policy.synchronization == DiskAttachmentPolicy::Synchronization::none ? DiskSynchronization::none
                                                                                          : DiskSynchronization::full;
        // The attachment is made anew with the policy's choices, so the identifier has to be
        // carried over or it would be lost.
        StorageDeviceConfiguration replacement { StorageDeviceKind::virtioBlock,
            DiskImageAttachment::make(bundle.disk(), false, caching(policy.caching), sync), std::nullopt,
            device.blockDeviceIdentifier };
        // Assigned through the reference, so the boot disk keeps its place in the storage order.
        device = std::move(replacement);
        return;
    }
}

}
