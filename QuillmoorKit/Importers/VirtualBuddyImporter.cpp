/*
 * Builds an import plan from a VirtualBuddy bundle, whose settings are property lists.
 * planVirtualBuddy reads the settings first, then lets helpers add the startup files, the main
 * disk and the other drives to one plan. Warnings collect in a separate list that the helpers
 * share and that moves into the plan at the end. What would leave no usable VM is thrown as a
 * VMImportError, while smaller losses become warnings.
 */
#include "QuillmoorKit/Configuration/BundlePath.h"
#include "QuillmoorKit/DiskImages/ASIFSupport.h"
#include "QuillmoorKit/Importers/ImportSupport.h"
#include "QuillmoorKit/Importers/VMImporter.h"

#include <algorithm>

namespace qm::VMImporter {

namespace fs = std::filesystem;
using namespace ImportSupport;

namespace {

    // The .vbdata copy when there is one, else the top-level one; none when neither exists.
    std::optional<fs::path> hiddenOrTop(const fs::path& bundle, const std::string& name)
    {
        if (auto hidden = fileInside(bundle, ".vbdata/" + name))
            return hidden;
        return fileInside(bundle, name);
    }

    // Used for the extra drives only; planMainDisk works out its own file name. Unknown numbers,
    // like 0, give "img".
    std::string extensionFor(int64_t format)
    {
        switch (format) {
        case 1:
            return "dmg";
        case 2:
            return "sparseimage";
        case 3:
            return "asif";
        default:
            return "img";
        }
    }

    // planMainDisk calls this only for formats other than 0 and 3, so those two need no wording
    // here.
    std::string formatDescription(int64_t format)
    {
        switch (format) {
        case 1:
            return "a DMG image";
        case 2:
            return "a sparse image";
        default:
            return "an unknown image type";
        }
    }

}

bool isImportedVirtualBuddyDevice(const PropertyList& device)
{
    // An empty optional equals neither true nor false, so a device without these keys is kept.
    // Only an explicit isEnabled of false or isSavedStateClone of true drops it.
    return plistBool(device.value("isEnabled")) != false && plistBool(device.value("isSavedStateClone")) != true;
}

// Swift's Codable stores the unnamed value of an enum case under "_0". Both { _0: { filename:
// "Disk" } } and { filename: "Disk" } therefore give the dictionary with the file name. The result
// is a reference into the argument and must not outlive it.
const PropertyList& unwrapPayload(const PropertyList& value)
{
    if (auto payload = plistDictionary(value.value("_0")))
        return *payload;
    return value;
}

bool virtualBuddyOutputEnabled(const PropertyList& sound)
{
    // A sound device without the key has its output on; having no sound device at all is handled
    // by planVirtualBuddy, which turns it off.
    return plistBool(sound.value("enableOutput")).value_or(true);
}

namespace {

    // The settings, refused while VirtualBuddy's record says the installation hasn't finished.
    PropertyList readVirtualBuddySettings(const fs::path& source, const std::string& name)
    {
        auto settingsFile = hiddenOrTop(source, "Config.plist");
        if (!settingsFile)
            throw VMImportError::unreadable(quotedName(name) + " is missing its settings (Config.plist).");
        auto settings = readSettings(*settingsFile);
        if (auto metadataFile = hiddenOrTop(source, "Metadata.plist")) {
            try {
                auto metadata = readSettings(*metadataFile);
                // Only an explicit false refuses; a record without the key counts as finished.
                if (plistBool(metadata.value("installFinished")) == false)
                    throw VMImportError::notSupported(
                        quotedName(name) + " hasn't finished installing in VirtualBuddy.");
            } catch (const VMImportError& error) {
                // The refusal thrown just above must get out. A VMImportError of another kind,
                // from reading the record, is dropped, and the import goes on as if there were no
                // record.
                if (error.kind() == VMImportErrorKind::notSupported)
                    throw;
            }
        }
        return settings;
    }

    // What starts the guest: Linux's variable store, or the Mac's hardware files.
    void planStartupFiles(const fs::path& source, GuestOS guest, const std::string& name, VMImportPlan& plan,
        std::vector<std::string>& warnings)
    {
        if (guest == GuestOS::linux) {
            std::optional<fs::path> store;
            // The copy in .vbdata wins over the top-level one, and the lower-case name over the
            // upper-case one within each place. When nothing matches, the last assignment leaves
            // store empty.
            for (auto candidate : { ".vbdata/nvram", "nvram", ".vbdata/NVRAM", "NVRAM" })
                if ((store = fileInside(source, candidate)))
                    break;
            if (store)
                plan.copies.push_back({ *store, VMBundle::File::nvram });
            else
                warnings.push_back(missingUEFIWarning);
            // A Linux guest without a store is still imported, with a warning. A Mac guest needs
            // all three files below, and the first one missing ends the import.
            return;
        }
        std::vector<std::pair<const char*, VMBundle::File>> files { { "HardwareModel", VMBundle::File::hardwareModel },
            { "MachineIdentifier", VMBundle::File::machineIdentifier },
            { "AuxiliaryStorage", VMBundle::File::auxiliaryStorage } };
        for (auto& [file, destination] : files) {
            auto found = fileInside(source, file);
            if (!found)
                throw VMImportError::unreadable(quotedName(name) + " is missing its " + file + " file.");
            plan.copies.push_back({ *found, destination });
        }
    }

    bool isBootVolume(const PropertyList& device)
    {
        return plistBool(device.value("isBootVolume")) == true;
    }

    // The boot device's image becomes the VM's disk, converted when it is ASIF.
    fs::path planMainDisk(const fs::path& source, const PropertyList* bootDevice, const std::string& name,
        const VMImportOptions& options, VMImportPlan& plan)
    {
        // Stays the name when no boot device is listed. The file must then exist under it, and is
        // still tested for ASIF.
        std::string diskName = "Disk.img";
        bool markedASIF = false;
        if (bootDevice) {
            auto& backing = dictionaryOf(bootDevice->value("backing"));
            if (backing.value("customImage"))
                throw VMImportError::notSupported(
                    quotedName(name) + " starts from a disk outside its bundle, which can't be imported.");
            auto& managed = unwrapPayload(dictionaryOf(backing.value("managedImage")));
            // A missing format counts as 0, which together with 3 (ASIF) is all that gets through.
            auto format = plistInt(managed.value("format")).value_or(0);
            if (format != 0 && format != 3)
                throw VMImportError::notSupported(quotedName(name) + "\u2019s disk is " + formatDescription(format)
                    + ", which Quillmoor can't use yet.");
            // Tested before the file is looked for, so a host that can't convert gets this message
            // even when the disk is missing too.
            if (format == 3 && !options.canConvertASIF)
                throw VMImportError::notSupported(
                    quotedName(name) + "\u2019s disk is an ASIF image, which only macOS 26 or later can read.");
            // The stored name has no extension: "Disk" becomes "Disk.img".
            auto base = plistText(managed.value("filename")).value_or("Disk");
            diskName = base + ".img";
            if (format == 3) {
                // An image marked as ASIF may still be named .img, so that name is tried first. If
                // neither file exists, the message below names the .asif one.
                if (!fileInside(source, diskName))
                    diskName = base + ".asif";
                markedASIF = true;
            }
        }
        auto disk = fileInside(source, diskName);
        if (!disk)
            throw VMImportError::unreadable(quotedName(name) + "\u2019s disk (" + diskName + ") is missing.");
        // The content is tested too, because an ASIF image may carry no mark; copied as raw it
        // would be no usable disk. A marked image gets here only when conversion is possible.
        if (markedASIF || (options.canConvertASIF && ASIFSupport::isASIF(*disk))) {
            plan.conversions.push_back({ *disk, ForeignDiskFormat::asif, VMBundle::File::disk });
        } else {
            checkRawDisk(*disk);
            plan.copies.push_back({ *disk, VMBundle::File::disk });
        }
        return *disk;
    }

    // The other devices' images inside the bundle; one outside it is left behind with a warning.
    std::vector<ExtraDrive> extraDevices(
        const std::vector<const PropertyList*>& devices, const fs::path& source, std::vector<std::string>& warnings)
    {
        std::vector<ExtraDrive> extras;
        for (auto device : devices) {
            // Already handled as the main disk.
            if (isBootVolume(*device))
                continue;
            auto& backing = dictionaryOf(device->value("backing"));
            auto managed = plistDictionary(backing.value("managedImage"));
            auto file = managed ? plistText(unwrapPayload(*managed).value("filename")) : std::nullopt;
            // Covers both a device without a managed image and one whose image has no file name.
            // Past this point managed is known to be set, which the dereference below relies on.
            if (!file) {
                warnings.push_back("A disk outside its bundle wasn't imported.");
                continue;
            }
            auto format = plistInt(unwrapPayload(*managed).value("format")).value_or(0);
            auto interface = plistBool(device->value("isUSBMassStorageDevice")) == true ? DriveInterface::usb
                                                                                        : DriveInterface::virtio;
            // The path is only put together here, without looking for the file: "Data" with format
            // 2 gives "Data.sparseimage", and with 0 "Data.img".
            extras.push_back({ source / (*file + "." + extensionFor(format)),
                plistBool(device->value("isReadOnly")).value_or(false), interface });
        }
        return extras;
    }

}

VMImportPlan planVirtualBuddy(const fs::path& source, CPUArch hostArch, Date createdAt, const VMImportOptions& options)
{
    auto name = bundleName(source);
    // Read before the host is checked, so an unfinished or damaged bundle is reported as such on
    // any computer.
    auto settings = readVirtualBuddySettings(source, name);
    if (hostArch != CPUArch::arm64)
        throw VMImportError::notSupported("VirtualBuddy VMs need an Arm (arm64) computer.");

    VMImportPlan plan;
    plan.source = source;
    plan.format = VMImportFormat::virtualBuddy;
    std::vector<std::string> warnings;
    // Anything other than "linux", a missing value included, is taken as a Mac guest and so needs
    // the Mac hardware files.
    auto guest = plistText(settings.value("systemType")) == "linux" ? GuestOS::linux : GuestOS::macOS;
    planStartupFiles(source, guest, name, plan, warnings);

    auto& hardware = dictionaryOf(settings.value("hardware"));
    // These point into settings, which must stay alive and unchanged while they are in use.
    std::vector<const PropertyList*> devices;
    for (auto device : dictionaries(hardware, "storageDevices").value_or(std::vector<const PropertyList*> {}))
        if (isImportedVirtualBuddyDevice(*device))
            devices.push_back(device);
    // Searches only the devices kept above, so a disabled boot volume isn't found and planMainDisk
    // falls back to "Disk.img". With several boot volumes the first wins.
    auto bootDevice = std::find_if(devices.begin(), devices.end(), [](auto device) { return isBootVolume(*device); });
    auto disk = planMainDisk(source, bootDevice == devices.end() ? nullptr : *bootDevice, name, options, plan);
    auto extras = extraDevices(devices, source, warnings);

    // Only the first network device is used. A kind other than 0 brings the warning, while a
    // missing one counts as 0.
    auto network = firstEntry(hardware, "networkDevices");
    if (network && plistInt(network->value("kind")).value_or(0) != 0)
        warnings.push_back(natWarning);
    auto mac = macAddress(network ? plistText(network->value("macAddress")) : std::nullopt, warnings);

    auto defaults = VMSpec::defaults(guest, CPUArch::arm64);
    auto config = newConfig(name, guest, CPUArch::arm64, createdAt);
    auto cpus = plistInt(hardware.value("cpuCount"));
    config.spec.cpuCount = cpus && *cpus >= 1 ? *cpus : defaults.cpuCount;
    // Stored in bytes: 4294967296 / 1048576 = 4096 MB, with any part of a MB dropped.
    auto memory = plistInt(hardware.value("memorySize"));
    // Less than one MB would give a VM of 0 MB, which can't start: it gets the default instead.
    config.spec.memoryMB = memory && *memory >= 1048576 ? *memory / 1048576 : defaults.memoryMB;
    config.spec.diskGB = gigabytesRoundedUp(fileSize(disk));
    config.display = displayFrom(firstEntry(hardware, "displayDevices"), guest,
        { "width", "height", "pixelsPerInch", "automaticallyReconfiguresDisplay" });
    config.network.macAddress = mac;
    auto sound = firstEntry(hardware, "soundDevices");
    // Without a sound device the output is off, unlike a device that merely lacks the key.
    config.sound.output = sound ? virtualBuddyOutputEnabled(*sound) : false;
    config.clipboardSharing = plistBool(settings.value("clipboardSharingEnabled")).value_or(true);
    // Stays off for a Mac guest, whatever the settings say.
    config.rosetta = guest == GuestOS::linux && plistBool(settings.value("rosettaSharingEnabled")).value_or(false);

    // An empty list is no loss, so it brings no warning.
    auto shared = settings.value("sharedFolders");
    if (shared && shared->type == PropertyList::Type::array && !shared->elements.empty())
        warnings.push_back(sharedFoldersWarning);

    // Takes the warnings as well, so it must run before they are moved into the plan. Its result
    // is split: the drives go into the configuration, the file copies into the plan.
    auto extra = extraDrives(extras, guest, warnings, source);
    config.setDrives(extra.drives);
    plan.driveCopies = std::move(extra.copies);
    plan.config = std::move(config);
    plan.warnings = std::move(warnings);
    return plan;
}

}
