/*
 * Recognises a foreign VM bundle by its extension, has the planner for that format describe the
 * import, and then carries the plan out. Between the two stand helpers that read loosely typed
 * settings, refuse unusable disks and name extra drives. Planning creates nothing in the library.
 * Performing builds the whole bundle in a staging folder inside the library and moves it to its
 * final name as the last step, so a failure on the way removes the staging folder and rethrows. A
 * plan's sources are checked at both stages.
 */
#include "QuillmoorKit/Importers/VMImporter.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Text/Text.h"
#include "QuillmoorKit/Bundles/BundleStaging.h"
#include "QuillmoorKit/Bundles/FileCloner.h"
#include "QuillmoorKit/Bundles/VMLibrary.h"
#include "QuillmoorKit/Configuration/BundlePath.h"
#include "QuillmoorKit/Configuration/MACAddress.h"
#include "QuillmoorKit/DiskImages/ASIFSupport.h"
#include "QuillmoorKit/DiskImages/DiskFileAccess.h"
#include "QuillmoorKit/DiskImages/DiskImageConverter.h"
#include "QuillmoorKit/DiskImages/DriveImages.h"
#include "QuillmoorKit/DiskImages/ParallelsDisk.h"
#include "QuillmoorKit/DiskImages/VMDKImage.h"
#include "QuillmoorKit/Importers/ImportSupport.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <set>

namespace qm::VMImporter {

namespace fs = std::filesystem;

namespace {

    // Settings files are small; anything this large is not one.
    constexpr size_t maximumImportSettingsBytes = size_t(64) << 20;

    // Changes ASCII letters only, so the result doesn't depend on the locale and the bytes of
    // UTF-8 text stay as they are.
    std::string lowercased(std::string text)
    {
        for (auto& c : text)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        return text;
    }

}

std::optional<VMImportFormat> format(const fs::path& bundle)
{
    // A path with a trailing slash has an empty last component: "Old.utm/" is looked at as
    // "Old.utm".
    auto path = bundle.has_filename() ? bundle : bundle.parent_path();
    auto extension = path.extension().string();
    if (extension.empty())
        return std::nullopt;
    // The extension comes with its dot, which is dropped first, so ".UTM" is compared as "utm".
    extension = lowercased(extension.substr(1));
    if (extension == "utm")
        return VMImportFormat::utm;
    if (extension == "vbvm")
        return VMImportFormat::virtualBuddy;
    if (extension == "pvm" || extension == "macvm")
        return VMImportFormat::parallels;
    if (extension == "vmwarevm")
        return VMImportFormat::vmware;
    return std::nullopt;
}

// Goes by the extension first, then requires a folder, then lets the planner for that format read
// the settings. Whatever a planner throws passes through unchanged.
VMImportPlan makePlan(const fs::path& source, CPUArch hostArch, Date createdAt, const VMImportOptions& options)
{
    auto kind = format(source);
    if (!kind)
        throw VMImportError::notSupported("Quillmoor can import VMs from UTM (.utm), VirtualBuddy (.vbvm), VMware "
                                          "Fusion (.vmwarevm) and Parallels Desktop (.pvm).");
    std::error_code error;
    // With an error code, a path that is absent or can't be examined counts as no folder and gets
    // the same message instead of a filesystem exception.
    if (!fs::is_directory(source, error)) {
        auto name = (source.has_filename() ? source : source.parent_path()).filename().string();
        throw VMImportError::unreadable(ImportSupport::quotedName(name) + " isn't a VM bundle.");
    }
    auto plan = [&] {
        switch (*kind) {
        case VMImportFormat::utm:
            return planUTM(source, hostArch, createdAt, options);
        case VMImportFormat::virtualBuddy:
            return planVirtualBuddy(source, hostArch, createdAt, options);
        case VMImportFormat::vmware:
            return planVMware(source, hostArch, createdAt);
        case VMImportFormat::parallels:
            return planParallels(source, hostArch, createdAt);
        }
        throw VMImportError::notSupported("Quillmoor can't import this VM.");
    }();
    // Foreign settings may name any host file: no plan leaves here reading one outside the bundle
    // (perform checks again, for plans made elsewhere).
    plan.checkSources();
    return plan;
}

// Returns a dictionary or throws, so callers needn't check the root's type. Every failure before
// parsing, the EINVAL thrown here included, is reported as a missing file.
PropertyList readSettings(const fs::path& file)
{
    auto name = file.filename().string();
    std::string bytes;
    try {
        // Only a regular file is read: a FIFO or device named like a settings file must not hang.
        if (!ImportSupport::isRegularFile(file))
            throw FileError("open", file, EINVAL);
        bytes = FileIO::read(file, maximumImportSettingsBytes);
    } catch (const std::exception&) {
        throw VMImportError::unreadable("Its settings file (" + name + ") is missing.");
    }
    try {
        // A file that parses but has another root type, such as an array, falls out of the block
        // to the same message as one that doesn't parse.
        auto settings = PropertyList::parse(bytes);
        if (settings.type == PropertyList::Type::dictionary)
            return settings;
    } catch (const PropertyListError&) {
    }
    throw VMImportError::unreadable("Its settings file (" + name + ") can't be read.");
}

// Accepts the numeric types settings may use for one value: true gives 1, and 3.9 gives 3 just as
// -3.9 gives -3. Text isn't parsed, so the string "4" gives no value.
std::optional<int64_t> plistInt(const PropertyList* value)
{
    if (!value)
        return std::nullopt;
    switch (value->type) {
    case PropertyList::Type::integer:
        return value->integer;
    case PropertyList::Type::boolean:
        return value->boolean ? 1 : 0;
    // The limits are uneven because int64_t ends at 2^63 - 1: the double 2^63 is refused and -2^63
    // is accepted. Casting a double outside the range would be undefined behaviour.
    case PropertyList::Type::real:
        // Outside the 64-bit range, or not a number at all, there is no integer to give.
        if (!std::isfinite(value->real) || value->real >= 9223372036854775808.0 || value->real < -9223372036854775808.0)
            return std::nullopt;
        return int64_t(std::trunc(value->real));
    default:
        return std::nullopt;
    }
}

// No value means absent or of another type, which lets a caller tell that from an explicit false.
// Integers count as true unless zero; text such as "true" gives no value.
std::optional<bool> plistBool(const PropertyList* value)
{
    if (!value)
        return std::nullopt;
    switch (value->type) {
    case PropertyList::Type::boolean:
        return value->boolean;
    case PropertyList::Type::integer:
        return value->integer != 0;
    case PropertyList::Type::real:
        return value->real != 0;
    default:
        return std::nullopt;
    }
}

std::optional<std::string> plistText(const PropertyList* value)
{
    if (value && value->type == PropertyList::Type::string)
        return value->text;
    return std::nullopt;
}

// Hands back the caller's own pointer, so the result lives only as long as the settings it points
// into. Null goes in and comes out as null, which lets lookups be chained.
const PropertyList* plistDictionary(const PropertyList* value)
{
    return value && value->type == PropertyList::Type::dictionary ? value : nullptr;
}

// Returns an address in every case. Absent text and text that doesn't parse both lead to a random
// address and one added warning, so calling this for two bad adapters warns twice.
std::string macAddress(const std::optional<std::string>& text, std::vector<std::string>& warnings)
{
    if (text)
        if (auto address = MACAddress::parse(*text))
            return address->description();
    warnings.push_back(newMACWarning);
    return MACAddress::random().description();
}

// Failure and an empty file both give 0, so a caller can't tell them apart; checkRawDisk then
// skips its trailer test.
uint64_t fileSize(const fs::path& file)
{
    std::error_code error;
    auto size = fs::file_size(file, error);
    return error ? 0 : uint64_t(size);
}

// Counts decimal gigabytes and never gives less than 1: 0 bytes gives 1, 1,000,000,000 gives 1 and
// 1,000,000,001 gives 2. Adding the remainder's share after dividing avoids the overflow that
// rounding up before it could cause.
int64_t gigabytesRoundedUp(uint64_t bytes)
{
    constexpr uint64_t gigabyte = 1'000'000'000;
    auto gigabytes = bytes / gigabyte + (bytes % gigabyte ? 1 : 0);
    return std::max<int64_t>(1, int64_t(gigabytes));
}

// Refuses only the formats it recognises; a disk with no known signature passes. A failed read of
// the first bytes leaves them empty, so the signature tests don't match and the extension and
// trailer still count.
void checkRawDisk(const fs::path& disk)
{
    FileDescriptor file;
    try {
        file = openForReading(disk);
    } catch (const std::exception&) {
        throw VMImportError::unreadable("Its disk (" + disk.filename().string() + ") can't be opened.");
    }
    std::vector<uint8_t> head;
    try {
        head = readAvailable(file, 0, 4, disk);
    } catch (const std::exception&) {
    }
    if (head.size() == 4 && head[0] == 0x51 && head[1] == 0x46 && head[2] == 0x49 && head[3] == 0xFB)
        throw VMImportError::notSupported("Its disk is in QEMU's qcow2 format, which Quillmoor can't import yet.");
    // Either sign is enough: the extension catches a file whose first bytes couldn't be read, and
    // the signature catches one under another extension.
    if (lowercased(disk.extension().string()) == ".asif"
        || (head.size() == 4 && std::memcmp(head.data(), ASIFSupport::magic.data(), 4) == 0))
        throw VMImportError::notSupported(ASIFSupport::refusalText);
    auto size = fileSize(disk);
    // The sizes are unsigned, so a smaller file would make the offset wrap around. For 1,048,576
    // bytes the trailer is read at 1,048,064.
    if (size >= 512) {
        try {
            auto trailer = readAvailable(file, size - 512, 4, disk);
            if (trailer.size() == 4 && std::memcmp(trailer.data(), "koly", 4) == 0)
                throw VMImportError::notSupported(
                    "Its disk is a compressed or sparse disk image (DMG), which Quillmoor can't use yet.");
        } catch (const VMImportError&) {
            // This handler has to come before the broad one, which would otherwise swallow the
            // refusal thrown just above. Read errors do end there, and the disk passes.
            throw;
        } catch (const std::exception&) {
        }
    }
}

ExtraDrivesResult extraDrives(const std::vector<ExtraDrive>& drives, GuestOS guest, std::vector<std::string>& warnings)
{
    return extraDrives(drives, guest, warnings, std::nullopt);
}

// Drives and copies are added in pairs sharing one file name, which is how the new configuration
// finds the copied disk. A drive that can't be used adds a warning and is skipped, so one bad disk
// doesn't stop the import.
ExtraDrivesResult extraDrives(const std::vector<ExtraDrive>& drives, GuestOS guest, std::vector<std::string>& warnings,
    const std::optional<fs::path>& confinedTo)
{
    ExtraDrivesResult result;
    std::set<std::string> taken;
    for (auto& drive : drives) {
        auto name = drive.source.filename().string();
        std::error_code error;
        bool confined = true;
        if (confinedTo) {
            // Works on the text of the paths: with "/vm/Data" as the folder, "/vm/Data/a.img"
            // gives "a.img", while "/vm/b.img" gives "../b.img" and is refused. An empty result
            // means no relative path exists. BundlePath then has to agree as well.
            auto relative = drive.source.lexically_relative(*confinedTo);
            confined = !relative.empty() && !drive.source.filename().empty();
            for (auto& component : relative)
                if (component == "..")
                    confined = false;
            confined = confined && BundlePath::isInside(drive.source, *confinedTo);
        }
        if (!confined || !fs::exists(drive.source, error)) {
            warnings.push_back("Its disk \u201C" + name + "\u201D is missing, so it wasn't imported.");
            continue;
        }
        std::optional<DriveImageInfo> info;
        try {
            // Only regular files are examined; a FIFO or device is no disk of the bundle.
            if (ImportSupport::isRegularFile(drive.source))
                info = DriveImages::inspect(drive.source);
        } catch (const std::exception&) {
        }
        // No info means that the file isn't regular or that inspecting it threw; both end in this
        // warning.
        if (!info || info->format == DriveImageFormat::qcow2 || info->format == DriveImageFormat::udif) {
            warnings.push_back(
                "Its disk \u201C" + name + "\u201D is in a format VMs can't read, so it wasn't imported.");
            continue;
        }
        auto extension = drive.source.extension().string();
        // Drops the leading dot, since the name is put together again below with its own.
        extension = extension.empty() ? "img" : extension.substr(1);
        std::string base = drive.source.stem().string();
        for (auto& c : base)
            if (c == '/' || c == ':')
                c = '-';
        base = std::string(Text::trimmed(base, Text::asciiWhitespace));
        if (base.empty())
            base = "Disk";
        auto fileName = base + "." + extension;
        // Drives from different folders may share a name: two called "data.img" become "data.img"
        // and "data 2.img". Without this the second copy would aim at the first one's path.
        for (int counter = 2; taken.contains(fileName); ++counter)
            fileName = base + " " + std::to_string(counter) + "." + extension;
        taken.insert(fileName);

        // The guest can override the interface in the settings: macOS gets virtio in place of
        // NVMe, Windows gets virtio whatever was set, and other guests keep theirs.
        auto interface = drive.interface;
        switch (guest) {
        case GuestOS::macOS:
            if (interface == DriveInterface::nvme)
                interface = DriveInterface::virtio;
            break;
        case GuestOS::windows:
            interface = DriveInterface::virtio;
            break;
        default:
            break;
        }
        // An ISO image becomes a read-only CD drive even when the settings call it writable.
        bool isDisc = info->format == DriveImageFormat::iso;
        result.drives.push_back(DriveConfig(UUID::random(), isDisc ? DriveKind::cdrom : DriveKind::disk,
            DriveSource::bundle, fileName, isDisc || drive.readOnly, interface));
        result.copies.push_back({ drive.source, fileName });
    }
    return result;
}

std::string stagingName(const UUID& id)
{
    return ".import-" + id.text() + ".quillmoor";
}

namespace {

    // Copies a regular file of the foreign bundle, keeping holes; a FIFO or device is refused
    // rather than read.
    void copyFile(const fs::path& source, const fs::path& destination)
    {
        if (!ImportSupport::isRegularFile(source))
            throw FileError("open", source, EINVAL);
        FileCloner().cloneItem(source, destination);
    }

    // Writes one disk to the destination. The converters for the other formats take the progress
    // function, but the ASIF one doesn't, so perform reports that step itself.
    void convert(const VMImportPlan::Conversion& conversion, const fs::path& destination,
        const ProgressFunction& progress, const ASIFConverter& convertASIF)
    {
        switch (conversion.format) {
        case ForeignDiskFormat::rawOrQCOW2:
            DiskImageConverter::convertQCOW2(conversion.source, destination, 0, progress);
            return;
        case ForeignDiskFormat::vmdk: {
            VMDKImage image(conversion.source);
            DiskImageConverter::convertSparse(image, destination, 0, progress);
            return;
        }
        case ForeignDiskFormat::parallels: {
            auto disk = ParallelsDisk::load(conversion.source);
            DiskImageConverter::convertSparse(disk, destination, 0, progress);
            return;
        }
        case ForeignDiskFormat::asif:
            // An empty converter means that this caller can't handle ASIF, and the user gets the
            // refusal text instead of a failed call.
            if (!convertASIF)
                throw VMImportError::notSupported(ASIFSupport::refusalText);
            convertASIF(conversion.source, destination);
            return;
        }
    }

}

fs::path perform(const VMImportPlan& plan, const fs::path& library, const ProgressFunction& progress,
    const ASIFConverter& convertASIF)
{
    // Comes before anything is created, so a refused plan leaves the library untouched.
    plan.checkSources();
    fs::create_directories(library);
    auto staging = library / stagingName(UUID::random());
    std::error_code error;
    // An existing folder gives false without an error, reported here as EEXIST. The throw stands
    // outside the try block, so the cleanup below can't delete a folder this call didn't create.
    if (!fs::create_directory(staging, error) || error)
        throw FileError("mkdir", staging, error ? error.value() : EEXIST);
    try {
        VMBundle bundle(staging);
        for (auto& copy : plan.copies)
            copyFile(copy.source, bundle.fileURL(copy.destination));
        for (auto& write : plan.writes)
            FileIO::writeAtomically(bundle.fileURL(write.destination), write.data);
        for (auto& file : plan.bundleFiles)
            copyFile(file.source, staging / file.fileName);

        // Each conversion gets an equal share whatever its size: halfway through the second of
        // two, progress is (1 + 0.5) / 2 = 0.75. A double keeps the division from being cut to
        // whole numbers.
        auto count = double(plan.conversions.size());
        for (size_t index = 0; index < plan.conversions.size(); ++index) {
            auto& conversion = plan.conversions[index];
            // Stays empty when the caller wants no progress, so the converters receive an empty
            // function and not a wrapper around one.
            ProgressFunction step;
            if (progress)
                step = [&, index](double fraction) { return progress((double(index) + fraction) / count); };
            convert(conversion, bundle.fileURL(conversion.destination), step, convertASIF);
            // Reports the finished ASIF step, and a false answer cancels here. The exception goes
            // through the cleanup below like any other failure.
            if (conversion.format == ForeignDiskFormat::asif && progress && !progress((double(index) + 1) / count))
                throw CancellationError();
        }

        if (!plan.driveCopies.empty()) {
            auto drives = staging / DriveConfig::drivesFolderName;
            fs::create_directories(drives);
            for (auto& drive : plan.driveCopies)
                copyFile(drive.source, drives / drive.fileName);
        }
        fs::create_directories(bundle.fileURL(VMBundle::File::snapshots));

        // The plan is const, so the size and name settled during the import go into a copy.
        auto config = plan.config;
        for (auto& conversion : plan.conversions) {
            if (conversion.destination != VMBundle::File::disk)
                continue;
            std::error_code sizeError;
            // The size comes from the converted disk, so this has to follow the conversions:
            // 64,424,509,440 bytes is recorded as 65. If it can't be read, the planned size stays.
            auto size = fs::file_size(bundle.disk(), sizeError);
            if (!sizeError)
                config.spec.diskGB = gigabytesRoundedUp(size);
            break;
        }
        // The shelf shows the configured name: a VM already there under this name leaves the
        // import its folder's numbered name, so that the two can be told apart.
        auto unique = VMLibrary { library }.uniqueBundleName(config.spec.name);
        // Compared with the sanitized name, so a name that differs only by sanitizing keeps its
        // original spelling in the configuration; only a clash changes it.
        if (unique != VMLibrary::sanitizedName(config.spec.name))
            config.spec.name = unique;
        FileIO::writeAtomically(bundle.config(), config.jsonData());

        auto name = unique + ".quillmoor";
        auto destination = library / name;
        // Comes after the last write, so the bundle appears under its final name with its
        // configuration and disks in place.
        BundleStaging::move(staging, destination);
        return fs::absolute(destination).lexically_normal();
    } catch (...) {
        // Errors while removing the folder are dropped so that the caller sees the exception that
        // stopped the import.
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        throw;
    }
}

}
