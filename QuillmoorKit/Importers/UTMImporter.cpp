/*
 * Plans the import of a UTM bundle without changing anything on disk: the result is a
 * VMImportPlan, and a VM that can't be taken over ends in a VMImportError whose text goes to the
 * user. planUTM reads config.plist and branches on its Backend entry: planUTMQEMU builds the whole
 * plan for a QEMU VM, while an Apple VM passes through the planApple helpers, which fill one
 * shared plan, warnings list and kernel boot by reference. Warnings keep the order in which the
 * steps add them. The checks run from general to specific, so their order decides which refusal a
 * VM with several problems gets.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Text/Text.h"
#include "QuillmoorKit/Configuration/BundlePath.h"
#include "QuillmoorKit/DiskImages/ASIFSupport.h"
#include "QuillmoorKit/Importers/ImportSupport.h"
#include "QuillmoorKit/Importers/UTMKernelFiles.h"
#include "QuillmoorKit/Importers/VMImporter.h"

namespace qm {

namespace fs = std::filesystem;
using namespace ImportSupport;

namespace {

    // Callers chain value() on the result without a null check, so an absent section such as
    // Sharing reads like one without entries, and each setting falls back to its own default.
    const PropertyList& dictionary(const PropertyList& parent, std::string_view key)
    {
        return dictionaryOf(parent.value(key));
    }

    // Missing and unreadable both count as false. Settings that are on by default, such as
    // ClipboardSharing, therefore go through plistBool with value_or(true) instead.
    bool isTrue(const PropertyList* value)
    {
        return VMImporter::plistBool(value).value_or(false);
    }

    // Changes ASCII letters only and doesn't depend on the locale, so the bytes of other UTF-8
    // characters stay as they are: "Windows11" becomes "windows11".
    std::string lowercased(std::string text)
    {
        for (auto& c : text)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        return text;
    }

    std::string olderUTMText(const std::string& name)
    {
        return quotedName(name) + " was saved by an older UTM. Open it once in UTM to update it, then import it again.";
    }

    // The data folder's file that a drive names; none when it names none.
    std::optional<fs::path> utmImageURL(const PropertyList& drive, const fs::path& data)
    {
        // An empty name counts as none, because joining it to the folder would give the data
        // folder itself as the image.
        auto name = VMImporter::plistText(drive.value("ImageName"));
        if (!name || name->empty())
            return std::nullopt;
        // An absolute name replaces the folder and ".." is kept, so the path is only a candidate
        // that may lie elsewhere. planUTMQEMU tests the disk with BundlePath::isInside before it
        // opens it.
        return data / *name;
    }

    // A drive without an ImageType counts as a disk, so it can still become the VM's main disk.
    std::string driveType(const PropertyList& drive)
    {
        return VMImporter::plistText(drive.value("ImageType")).value_or("Disk");
    }

    // Keeps the order of the settings, which matters because callers take front() as the one to
    // import. The pointers lead into the settings, which have to outlive the result.
    std::vector<const PropertyList*> utmDrives(const PropertyList& settings, std::string_view type)
    {
        std::vector<const PropertyList*> result;
        for (auto drive : dictionaries(settings, "Drive").value_or(std::vector<const PropertyList*> {}))
            if (driveType(*drive) == type)
                result.push_back(drive);
        return result;
    }

    // Says nothing about whether the file exists. A missing first disk thus stays first in the
    // list and is reported, rather than being passed over for the second one.
    bool isUTMDisk(const PropertyList& drive, const fs::path& data)
    {
        return !isTrue(drive.value("ReadOnly")) && utmImageURL(drive, data).has_value();
    }

    // Only whether it exists: the source check refuses a file outside the bundle before any copy.
    std::optional<fs::path> existing(const std::optional<fs::path>& file)
    {
        // With an error code, exists() returns false instead of throwing, so a path that can't be
        // examined is treated like a missing one.
        std::error_code error;
        if (!file || !fs::exists(*file, error))
            return std::nullopt;
        return file;
    }

    // Trims, removes one pair of quotes and trims again, so ` "console=hvc0 root=/dev/vda1" `
    // loses its outer spaces and its quotes.
    std::optional<std::string> unquoted(std::string_view text)
    {
        auto value = std::string(Text::trimmed(text, Text::spacesAndTabs));
        // The length test is for a lone quote mark, which is both front and back: it stays as text
        // instead of being taken for a pair.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        value = std::string(Text::trimmed(value, Text::spacesAndTabs));
        // Quotes with nothing between them count as no options at all, which makes planUTMQEMU
        // refuse the VM.
        if (value.empty())
            return std::nullopt;
        return value;
    }

}

namespace VMImporter {

    // Flattens the argument list into plain words first, then looks for the kernel options in two
    // shapes: "-append" with the options in the next word, or both in a single word. The first
    // match ends the search, even when its options turn out empty.
    std::optional<std::string> utmKernelOptions(const PropertyList* arguments)
    {
        if (!arguments || arguments->type != PropertyList::Type::array)
            return std::nullopt;
        std::vector<std::string> words;
        for (auto& element : arguments->elements) {
            // An argument is either a string or a dictionary that holds it under "string" or
            // "String". Other elements are dropped, which makes their neighbours adjacent in the
            // word list.
            if (element.type == PropertyList::Type::string)
                words.push_back(element.text);
            else if (element.type == PropertyList::Type::dictionary) {
                auto text = plistText(element.value("string"));
                if (!text)
                    text = plistText(element.value("String"));
                if (text)
                    words.push_back(*text);
            }
        }
        for (size_t index = 0; index < words.size(); ++index) {
            auto word = std::string(Text::trimmed(words[index], Text::spacesAndTabs));
            // A final "-append" has no word after it. It fails this test and, being trimmed, the
            // next one too, so the search ends without options.
            if (word == "-append" && index + 1 < words.size())
                return unquoted(words[index + 1]);
            // The 8 is the length of "-append " with its space: from `-append "ro"` the rest is
            // `"ro"`, which unquoted turns into ro.
            if (word.starts_with("-append "))
                return unquoted(std::string_view(word).substr(8));
        }
        return std::nullopt;
    }

    // Works through the refusals in a fixed order: version, Windows, macOS, CPU type, host, way of
    // starting, disk. Past them the guest is known to be an Arm Linux VM on an Arm host, and the
    // config below relies on that.
    VMImportPlan planUTMQEMU(const fs::path& source, const PropertyList& settings, CPUArch hostArch, Date createdAt)
    {
        auto name = bundleName(source);
        auto version = plistInt(settings.value("ConfigurationVersion"));
        // Comes before the name is read from the settings, so this refusal shows the bundle's file
        // name. A version that isn't a number is refused like a low one.
        if (!version || *version < 4)
            throw VMImportError::notSupported(olderUTMText(name));
        auto& information = dictionary(settings, "Information");
        auto& system = dictionary(settings, "System");
        auto& qemu = dictionary(settings, "QEMU");
        if (auto given = plistText(information.value("Name")); given && !given->empty())
            name = *given;
        // The guest's system is inferred from the icon name, with a TPM device also taken as a
        // sign of Windows. For macOS, "mac" has to start the name, while "apple" may stand
        // anywhere in it.
        auto icon = lowercased(plistText(information.value("Icon")).value_or(""));
        if (icon.find("windows") != std::string::npos || isTrue(qemu.value("TPMDevice")))
            // This host has the engine a Windows guest runs on: what is missing is the import itself.
            throw VMImportError::notSupported(
                quotedName(name) + " runs Windows, and Quillmoor can't import UTM's Windows VMs yet.");
        // Whatever its CPU, a macOS guest can't run on Linux: say that rather than what the engine lacks.
        if (icon.starts_with("mac") || icon.find("apple") != std::string::npos)
            throw VMImportError::notSupported(quotedName(name) + " " + macOSGuestRefusal);
        // A missing or non-text architecture becomes empty and is refused as "unknown". The Apple
        // backend differs: there a missing one means aarch64.
        auto architecture = plistText(system.value("Architecture")).value_or("");
        if (architecture != "aarch64" && architecture != "arm64") {
            if (architecture == "x86_64" || architecture == "i386")
                throw VMImportError::notSupported(quotedName(name) + " is one of UTM's emulated "
                    + (architecture == "x86_64" ? "x86-64" : "32-bit x86 (i386)")
                    + " VMs, and Quillmoor can't import UTM's emulated VMs yet.");
            throw VMImportError::notSupported(quotedName(name) + " emulates a CPU ("
                + (architecture.empty() ? std::string("unknown") : architecture) + ") that Quillmoor can't run.");
        }
        if (hostArch != CPUArch::arm64)
            throw VMImportError::notSupported(quotedName(name) + " is an Arm VM, which needs an Arm (arm64) computer.");

        auto data = source / "Data";
        std::vector<std::string> warnings;
        std::vector<VMImportPlan::BundleFile> bundleFiles;
        std::optional<LinuxKernelBoot> kernelBoot;
        // UEFI wins over a kernel: when it is on, LinuxKernel drives aren't looked at. No variable
        // store is planned for copying on this path, hence the warning.
        if (isTrue(qemu.value("UEFIBoot"))) {
            warnings.push_back(VMImporter::freshUEFIWarning);
        } else {
            auto kernels = utmDrives(settings, "LinuxKernel");
            std::optional<fs::path> kernel;
            // Only the first kernel drive counts. If its file is missing, the VM is refused with
            // the same text as one that lists no kernel, even if a later drive has one.
            if (!kernels.empty())
                kernel = existing(utmImageURL(*kernels.front(), data));
            if (!kernel)
                throw VMImportError::notSupported(
                    quotedName(name) + " doesn't start with UEFI or a Linux kernel, so Quillmoor can't start it.");
            auto commandLine = utmKernelOptions(qemu.value("AdditionalArguments"));
            if (!commandLine)
                throw VMImportError::notSupported(quotedName(name)
                    + " starts from a Linux kernel but has no saved kernel options, so Quillmoor can't tell how to "
                      "start it.");
            // The plan copies the kernel to this name and the boot settings refer to it by the
            // same name, so both have to use the one constant. The initial RAM disk follows the
            // same rule.
            bundleFiles.push_back({ *kernel, LinuxKernelBoot::kernelFileName });
            LinuxKernelBoot boot { LinuxKernelBoot::kernelFileName, std::nullopt, *commandLine };
            auto initrds = utmDrives(settings, "LinuxInitrd");
            // An initial RAM disk that is named but missing is left out without a word, whereas
            // UTMKernelFiles::resolve refuses the VM in that case.
            if (!initrds.empty())
                if (auto initrd = existing(utmImageURL(*initrds.front(), data))) {
                    bundleFiles.push_back({ *initrd, LinuxKernelBoot::initrdFileName });
                    boot.initialRamdisk = LinuxKernelBoot::initrdFileName;
                }
            if (!utmDrives(settings, "LinuxDtb").empty())
                warnings.insert(warnings.begin(), "Its device tree file wasn't imported; Quillmoor provides its own.");
            kernelBoot = boot;
        }

        std::vector<const PropertyList*> disks;
        for (auto drive : utmDrives(settings, "Disk"))
            if (isUTMDisk(*drive, data))
                disks.push_back(drive);
        if (disks.empty())
            throw VMImportError::unreadable(quotedName(name) + " has no disk to import.");
        // Dereferencing is fine here because isUTMDisk let a drive into the list only if it has an
        // image name.
        auto disk = *utmImageURL(*disks.front(), data);
        std::error_code error;
        if (!fs::exists(disk, error))
            throw VMImportError::unreadable(
                quotedName(name) + "\u2019s disk (" + disk.filename().string() + ") is missing.");
        // Stays 0 when the disk isn't inside the bundle, since its header isn't opened then.
        uint64_t guestSize = 0;
        // The disk is read only once it is known to be a regular file of this bundle; the source
        // check refuses an outside one before anything is copied.
        if (BundlePath::isInside(disk, source)) {
            try {
                // Thrown inside the try block on purpose, so a folder or device in the disk's
                // place gets the same "can't be read" text as a damaged image.
                if (!isRegularFile(disk))
                    throw FileError("open", disk, EINVAL);
                // This is the size the guest sees, not the length of the file: a new qcow2 image
                // of 20 GiB takes up little space but still counts as 20 GiB.
                guestSize = virtualSize(ForeignDiskFormat::rawOrQCOW2, disk);
            } catch (const std::exception& failure) {
                // Puts the VM's name before the reason, which may come from the format check, such
                // as an image that depends on another file.
                throw VMImportError::notSupported(quotedName(name) + "\u2019s disk can't be read: " + failure.what());
            }
        }

        if (disks.size() >= 2)
            warnings.push_back(VMImporter::firstDiskWarning);
        // Linux names a disk after its bus, for example /dev/nvme0n1 on NVMe and /dev/vda on
        // VirtIO, so an fstab that uses device names can stop matching. A drive without an
        // Interface entry gives no warning.
        if (auto interface = plistText(disks.front()->value("Interface")); interface && *interface != "VirtIO")
            warnings.push_back("Its disk is now a VirtIO disk. If it doesn't start, its /etc/fstab may name the old "
                + *interface + " disk.");
        auto card = firstEntry(settings, "Network");
        if (card) {
            // Only the first card is imported. A mode other than these two, such as Bridged, gives
            // the NAT warning; a missing mode gives none.
            auto mode = plistText(card->value("Mode"));
            if (mode && *mode != "Shared" && *mode != "Emulated")
                warnings.push_back(VMImporter::natWarning);
        }
        auto& sharing = dictionary(settings, "Sharing");
        if (auto mode = plistText(sharing.value("DirectoryShareMode")); mode && *mode != "None")
            warnings.push_back(VMImporter::sharedFoldersWarning);

        auto config = newConfig(name, GuestOS::linux, CPUArch::arm64, createdAt);
        auto cpus = plistInt(system.value("CPUCount"));
        // Zero, negative and missing counts become 2, and the same kinds of memory size become
        // 4096 below.
        config.spec.cpuCount = cpus && *cpus > 0 ? *cpus : 2;
        auto memory = plistInt(system.value("MemorySize"));
        config.spec.memoryMB = memory && *memory > 0 ? *memory : 4096;
        // Counts in decimal gigabytes and rounds up: 20 GiB is 21,474,836,480 bytes, which gives
        // 22.
        config.spec.diskGB = gigabytesRoundedUp(guestSize);
        // Has to run before the warnings are moved into the plan, because macAddress can add to
        // them, as it does with newMACWarning when no address is given.
        config.network.macAddress = macAddress(card ? plistText(card->value("MacAddress")) : std::nullopt, warnings);
        if (!card)
            config.network.macAddress = MACAddress::random().description();
        auto sound = settings.value("Sound");
        // Sound is on only if at least one sound card is listed; an empty or missing list turns it
        // off.
        config.sound.output = sound && sound->type == PropertyList::Type::array && !sound->elements.empty();
        config.clipboardSharing = plistBool(sharing.value("ClipboardSharing")).value_or(true);
        config.notes = plistText(information.value("Notes")).value_or("");
        config.setKernelBoot(kernelBoot);

        VMImportPlan plan;
        plan.source = source;
        plan.format = VMImportFormat::utm;
        plan.config = std::move(config);
        plan.warnings = std::move(warnings);
        // The disk goes through a conversion even when it is raw already, since this format covers
        // both. The plan's copies stay empty for the QEMU backend.
        plan.conversions.push_back({ disk, ForeignDiskFormat::rawOrQCOW2, VMBundle::File::disk });
        plan.bundleFiles = std::move(bundleFiles);
        return plan;
    }

    // The CPU type of an Apple-backend VM, which has to be the host's.
    CPUArch appleArchitecture(const PropertyList& system, const std::string& name, CPUArch hostArch)
    {
        // A missing entry means aarch64, so such a VM is refused on an x86-64 host as made for
        // arm64.
        auto text = plistText(system.value("Architecture")).value_or("aarch64");
        CPUArch architecture;
        if (text == "aarch64" || text == "arm64")
            architecture = CPUArch::arm64;
        else if (text == "x86_64")
            architecture = CPUArch::x86_64;
        else
            throw VMImportError::notSupported(quotedName(name) + " uses a CPU type this computer can't run.");
        // planUTM ignores the returned value and builds the config from hostArch, which is right
        // only because this check has made the two equal.
        if (architecture != hostArch)
            throw VMImportError::notSupported(quotedName(name) + " was made for a different kind of computer ("
                + std::string(architecture == CPUArch::arm64 ? "arm64" : "x86_64") + ").");
        return architecture;
    }

    // What starts the guest: the Mac's hardware files, or Linux's variable store or kernel files.
    GuestOS planAppleStartup(const PropertyList& system, const fs::path& data, const std::string& name,
        VMImportPlan& plan, std::vector<std::string>& warnings, std::optional<LinuxKernelBoot>& kernelBoot)
    {
        auto& boot = dictionary(system, "Boot");
        auto operatingSystem = plistText(boot.value("OperatingSystem"));
        if (operatingSystem == "macOS") {
            auto& platform = dictionary(system, "MacPlatform");
            auto model = platform.value("HardwareModel");
            auto identifier = platform.value("MachineIdentifier");
            // Both entries have to be binary data; a string is refused like a missing one. A macOS
            // guest is tied to them, so nothing is made up in their place.
            if (!model || model->type != PropertyList::Type::data || !identifier
                || identifier->type != PropertyList::Type::data)
                throw VMImportError::unreadable(quotedName(name) + " is missing its Mac hardware details.");
            // fileInside finds only files within the data folder, so a path such as
            // "../../outside.img" is reported as missing even if that file exists.
            auto storage
                = fileInside(data, plistText(platform.value("AuxiliaryStoragePath")).value_or("AuxiliaryStorage"));
            if (!storage)
                throw VMImportError::unreadable(
                    quotedName(name) + " is missing its startup storage (AuxiliaryStorage).");
            // The model and identifier sit in the settings themselves and are written out as new
            // files; the startup storage is already a file and is copied.
            plan.writes.push_back({ model->text, VMBundle::File::hardwareModel });
            plan.writes.push_back({ identifier->text, VMBundle::File::machineIdentifier });
            plan.copies.push_back({ *storage, VMBundle::File::auxiliaryStorage });
            return GuestOS::macOS;
        }
        // An absent OperatingSystem compares unequal to both names, so it ends here too.
        if (operatingSystem != "Linux")
            throw VMImportError::notSupported(quotedName(name) + " has no operating system Quillmoor can start.");
        bool uefi = isTrue(boot.value("UEFIBoot"));
        // Kernel entries left in the settings of a UEFI VM are ignored, and kernelBoot then stays
        // empty.
        if (!uefi) {
            auto resolved = UTMKernelFiles::resolve(boot, data, name);
            plan.bundleFiles = resolved.files;
            kernelBoot = resolved.kernelBoot;
        }
        auto& platform = dictionary(system, "GenericPlatform");
        // Tries both spellings of the key. Unlike for macOS, a Linux guest without an identifier
        // is still imported.
        auto identifier = platform.value("machineIdentifier");
        if (!identifier)
            identifier = platform.value("MachineIdentifier");
        if (identifier && identifier->type == PropertyList::Type::data)
            plan.writes.push_back({ identifier->text, VMBundle::File::machineIdentifier });
        // An existing variable store is copied even for a VM that starts from a kernel. Its
        // absence is worth a warning only when UEFI has to start the guest.
        auto store = fileInside(data, plistText(boot.value("EfiVariableStoragePath")).value_or("efi_vars.fd"));
        if (store)
            plan.copies.push_back({ *store, VMBundle::File::nvram });
        else if (uefi)
            warnings.push_back(VMImporter::missingUEFIWarning);
        return GuestOS::linux;
    }

    // The image is the name as the settings spell it, which appleExtraDrives compares with the
    // other drives; the file is the resolved path, used for the size.
    struct MainDisk {
        std::string image;
        fs::path file;
    };

    // The first writable drive with an image becomes the VM's disk, converted when it is ASIF.
    MainDisk planAppleMainDisk(const std::vector<const PropertyList*>& drives, const fs::path& data,
        const std::string& name, const VMImportOptions& options, VMImportPlan& plan)
    {
        const PropertyList* main = nullptr;
        for (auto drive : drives)
            if (!isTrue(drive->value("ReadOnly")) && plistText(drive->value("ImageName"))) {
                main = drive;
                break;
            }
        if (!main)
            throw VMImportError::unreadable(quotedName(name) + " has no disk to import.");
        auto image = *plistText(main->value("ImageName"));
        auto disk = fileInside(data, image);
        if (!disk)
            throw VMImportError::unreadable(quotedName(name) + "\u2019s disk (" + image + ") is missing.");
        // Without permission to convert, an ASIF disk falls to the other branch, where
        // checkRawDisk refuses it before it can be planned as a plain copy.
        if (options.canConvertASIF && ASIFSupport::isASIF(*disk)) {
            plan.conversions.push_back({ *disk, ForeignDiskFormat::asif, VMBundle::File::disk });
        } else {
            checkRawDisk(*disk);
            plan.copies.push_back({ *disk, VMBundle::File::disk });
        }
        return { image, *disk };
    }

    // Every other drive with an image, on the bus UTM gave it.
    std::vector<ExtraDrive> appleExtraDrives(
        const std::vector<const PropertyList*>& drives, const std::string& mainImage, const fs::path& data)
    {
        std::vector<ExtraDrive> extras;
        for (auto drive : drives) {
            auto image = plistText(drive->value("ImageName"));
            // Compares names, not positions: if the settings list disk.img twice, both entries are
            // skipped, so the main disk isn't attached a second time.
            if (!image || *image == mainImage)
                continue;
            // Nvme is asked first and wins if a drive is marked both Nvme and External; a drive
            // with neither goes on VirtIO.
            auto interface = isTrue(drive->value("Nvme")) ? DriveInterface::nvme
                : isTrue(drive->value("External"))        ? DriveInterface::usb
                                                          : DriveInterface::virtio;
            extras.push_back({ data / *image, isTrue(drive->value("ReadOnly")), interface });
        }
        return extras;
    }

    VMImportPlan planUTM(const fs::path& source, CPUArch hostArch, Date createdAt, const VMImportOptions& options)
    {
        auto settings = readSettings(source / "config.plist");
        auto name = bundleName(source);
        auto backend = plistText(settings.value("Backend"));
        // Settings without a Backend entry are taken as those of an older UTM, so the user is told
        // to update the VM rather than that its engine is unknown.
        if (!backend)
            throw VMImportError::notSupported(olderUTMText(name));
        if (*backend == "QEMU")
            return planUTMQEMU(source, settings, hostArch, createdAt);
        if (*backend != "Apple")
            throw VMImportError::notSupported(
                quotedName(name) + " uses a UTM engine (" + *backend + ") Quillmoor doesn't know.");
        auto version = plistInt(settings.value("ConfigurationVersion"));
        if (!version || *version < 4)
            throw VMImportError::notSupported(olderUTMText(name));

        auto& information = dictionary(settings, "Information");
        auto& system = dictionary(settings, "System");
        auto& virtualization = dictionary(settings, "Virtualization");
        if (auto given = plistText(information.value("Name")); given && !given->empty())
            name = *given;
        appleArchitecture(system, name, hostArch);

        auto data = source / "Data";
        VMImportPlan plan;
        plan.source = source;
        plan.format = VMImportFormat::utm;
        std::vector<std::string> warnings;
        std::optional<LinuxKernelBoot> kernelBoot;
        // Comes first because the guest it returns chooses the defaults, display and drives below.
        auto guest = planAppleStartup(system, data, name, plan, warnings, kernelBoot);
        auto drives = dictionaries(settings, "Drive").value_or(std::vector<const PropertyList*> {});
        // The main disk has to be settled before the extras, which leave out every drive with its
        // image name.
        auto disk = planAppleMainDisk(drives, data, name, options, plan);
        auto extras = appleExtraDrives(drives, disk.image, data);

        auto network = firstEntry(settings, "Network");
        // Here only Shared passes without a warning; Emulated is accepted in the QEMU plan alone.
        if (network)
            if (auto mode = plistText(network->value("Mode")); mode && *mode != "Shared")
                warnings.push_back(VMImporter::natWarning);

        auto defaults = VMSpec::defaults(guest, hostArch);
        auto config = newConfig(name, guest, hostArch, createdAt);
        auto cpus = plistInt(system.value("CPUCount"));
        config.spec.cpuCount = cpus && *cpus >= 1 ? *cpus : defaults.cpuCount;
        // A memory size of 0 can't start; it gets the guest's default, as a CPU count of 0 does.
        auto memory = plistInt(system.value("MemorySize"));
        config.spec.memoryMB = memory && *memory >= 1 ? *memory : defaults.memoryMB;
        config.spec.diskGB = gigabytesRoundedUp(fileSize(disk.file));
        config.display = displayFrom(firstEntry(settings, "Display"), guest,
            { "WidthPixels", "HeightPixels", "PixelsPerInch", "DynamicResolution" });
        config.network.macAddress
            = macAddress(network ? plistText(network->value("MacAddress")) : std::nullopt, warnings);
        config.sound.output = plistBool(virtualization.value("Audio")).value_or(true);
        config.clipboardSharing = plistBool(virtualization.value("ClipboardSharing")).value_or(true);
        // Rosetta is kept for Linux guests only, whatever the settings of a macOS VM say.
        config.rosetta = guest == GuestOS::linux && plistBool(virtualization.value("Rosetta")).value_or(false);
        config.notes = plistText(information.value("Notes")).value_or("");

        auto shared = settings.value("SharedDirectory");
        if (shared && shared->type == PropertyList::Type::array && !shared->elements.empty())
            warnings.push_back(VMImporter::sharedFoldersWarning);

        config.setKernelBoot(kernelBoot);
        // Can add warnings, and its drives belong in the config, so it has to run before both are
        // moved into the plan.
        auto extra = extraDrives(extras, guest, warnings, data);
        config.setDrives(extra.drives);
        plan.driveCopies = std::move(extra.copies);
        plan.config = std::move(config);
        plan.warnings = std::move(warnings);
        return plan;
    }

}

namespace UTMKernelFiles {

    // An absent entry, a non-text one, an empty path and a path fileInside can't find in the
    // folder give the same answer, so callers report them alike.
    std::optional<fs::path> fileURL(const PropertyList* value, const fs::path& dataFolder)
    {
        auto text = VMImporter::plistText(value);
        if (!text || text->empty())
            return std::nullopt;
        return fileInside(dataFolder, *text);
    }

    Resolved resolve(const PropertyList& boot, const fs::path& dataFolder, const std::string& name)
    {
        auto kernel = fileURL(boot.value("LinuxKernelPath"), dataFolder);
        if (!kernel)
            throw VMImportError::unreadable(
                quotedName(name) + " starts Linux from a kernel file, but the kernel is missing.");
        Resolved resolved;
        resolved.files.push_back({ *kernel, LinuxKernelBoot::kernelFileName });
        resolved.kernelBoot.kernel = LinuxKernelBoot::kernelFileName;
        // The key's presence decides: without it the VM simply has no initial RAM disk, but a key
        // with an empty path or a missing file is refused.
        if (boot.value("LinuxInitialRamdiskPath")) {
            auto initrd = fileURL(boot.value("LinuxInitialRamdiskPath"), dataFolder);
            if (!initrd)
                throw VMImportError::unreadable(
                    quotedName(name) + " starts Linux from a kernel file, but its initial RAM disk is missing.");
            resolved.files.push_back({ *initrd, LinuxKernelBoot::initrdFileName });
            resolved.kernelBoot.initialRamdisk = LinuxKernelBoot::initrdFileName;
        }
        // An empty command line is accepted here and quotes are kept, unlike the kernel options of
        // a QEMU VM.
        resolved.kernelBoot.commandLine = std::string(
            Text::trimmed(VMImporter::plistText(boot.value("LinuxCommandLine")).value_or(""), Text::spacesAndTabs));
        return resolved;
    }

}

}
