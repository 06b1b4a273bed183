/*
 * Describes a VM's drives and keeps them in the config's "drives" key. VMConfig::drives reads that
 * list through drivesSetting, skipping elements that don't parse, and setDrives writes through the
 * same setting; fingerprints and problem texts are worked out from a fresh read. DriveConfig turns
 * a stored reference into a path, refusing bundle names that lead out of the drives folder. The
 * rest handles removable discs: a capped list of recent paths, and the status of a disc chosen for
 * a running or stopped VM.
 */
#include "QuillmoorKit/Configuration/DriveConfig.h"

#include "QuillmoorKit/Configuration/BundlePath.h"
#include "QuillmoorKit/Configuration/SharedFolder.h"
#include "QuillmoorKit/Configuration/VMConfig.h"

#include <algorithm>
#include <cctype>

namespace qm {

std::string_view toString(DriveKind kind)
{
    return kind == DriveKind::disk ? "disk" : "cdrom";
}

std::string_view toString(DriveSource source)
{
    switch (source) {
    case DriveSource::bundle:
        return "bundle";
    case DriveSource::external:
        return "external";
    case DriveSource::blockDevice:
        return "blockDevice";
    case DriveSource::network:
        break;
    }
    return "network";
}

std::string_view toString(DriveInterface interface)
{
    switch (interface) {
    case DriveInterface::virtio:
        return "virtio";
    case DriveInterface::usb:
        return "usb";
    case DriveInterface::nvme:
        break;
    }
    return "nvme";
}

template <> std::optional<DriveKind> fromString<DriveKind>(std::string_view text)
{
    // Built on toString, as are the two readers below, so stored texts are spelled once. A case
    // left out of the list would be written but never read back.
    for (DriveKind kind : { DriveKind::disk, DriveKind::cdrom })
        if (toString(kind) == text)
            return kind;
    return std::nullopt;
}

template <> std::optional<DriveSource> fromString<DriveSource>(std::string_view text)
{
    for (DriveSource source :
        { DriveSource::bundle, DriveSource::external, DriveSource::blockDevice, DriveSource::network })
        if (toString(source) == text)
            return source;
    return std::nullopt;
}

template <> std::optional<DriveInterface> fromString<DriveInterface>(std::string_view text)
{
    for (DriveInterface interface : { DriveInterface::virtio, DriveInterface::usb, DriveInterface::nvme })
        if (toString(interface) == text)
            return interface;
    return std::nullopt;
}

std::string_view title(DriveInterface interface)
{
    switch (interface) {
    case DriveInterface::virtio:
        return "VirtIO";
    case DriveInterface::usb:
        return "USB Drive";
    case DriveInterface::nvme:
        break;
    }
    return "NVMe";
}

std::vector<DriveInterface> allowedInterfaces(GuestOS guest)
{
    switch (guest) {
    case GuestOS::macOS:
        return { DriveInterface::virtio, DriveInterface::usb };
    case GuestOS::windows:
        // With an empty list, driveProblems reports each drive of a Windows VM.
        return {};
    case GuestOS::linux:
    case GuestOS::other:
        break;
    }
    return { DriveInterface::virtio, DriveInterface::usb, DriveInterface::nvme };
}

// A CD-ROM is read-only whatever the caller passes; fromJson repeats the rule because it fills the
// members one by one.
DriveConfig::DriveConfig(
    UUID id, DriveKind kind, DriveSource source, std::string reference, bool readOnly, DriveInterface interface)
    : id(id)
    , kind(kind)
    , source(source)
    , reference(std::move(reference))
    , readOnly(kind == DriveKind::cdrom || readOnly)
    , interface(interface)
{
}

std::optional<std::filesystem::path> DriveConfig::fileURL(const std::filesystem::path& bundle) const
{
    switch (source) {
    case DriveSource::external:
    case DriveSource::blockDevice:
        return std::filesystem::path(reference);
    case DriveSource::network:
        return std::nullopt;
    case DriveSource::bundle:
        break;
    }
    // The text check comes first and turns away names such as "../x" without touching the disk.
    if (!BundlePath::isSafeFileName(reference))
        return std::nullopt;
    auto folder = drivesFolder(bundle);
    auto candidate = folder / reference;
    // Resolving links catches what the name can't show: an entry in the folder that is a symbolic
    // link to a place outside it gives none.
    if (!BundlePath::isInside(candidate, folder))
        return std::nullopt;
    return candidate;
}

std::string DriveConfig::displayName() const
{
    if (source == DriveSource::external || source == DriveSource::blockDevice)
        return lastPathComponent(reference);
    return reference;
}

// Covers every member that toJson writes, so editing one changes the token; a writable bundle disk
// ends in "disk:bundle:data.img:false:virtio".
std::string DriveConfig::fingerprint() const
{
    std::string idText = id.text();
    std::transform(idText.begin(), idText.end(), idText.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return "drive:" + idText + ":" + std::string(toString(kind)) + ":" + std::string(toString(source)) + ":" + reference
        + ":" + (readOnly ? "true" : "false") + ":" + std::string(toString(interface));
}

// Adds up the entries directly in the folder and doesn't go into subfolders. A missing or
// unreadable folder counts as 0.
int64_t DriveConfig::drivesFolderSize(const std::filesystem::path& bundle)
{
    std::error_code error;
    std::filesystem::directory_iterator entries(drivesFolder(bundle), error);
    if (error)
        return 0;
    int64_t total = 0;
    for (const auto& entry : entries) {
        if (entry.path().filename().string().starts_with("."))
            continue;
        // Each entry has its own error, so one whose size can't be read is left out and the count
        // goes on.
        std::error_code sizeError;
        auto size = std::filesystem::file_size(entry.path(), sizeError);
        if (!sizeError)
            total += int64_t(size);
    }
    return total;
}

// A missing or malformed id, source or reference throws, while kind, readOnly and interface fall
// back: a kind of "floppy" becomes disk, and an unreadable interface becomes virtio.
DriveConfig DriveConfig::fromJson(const Json& json)
{
    using namespace JsonRead;
    DriveConfig drive;
    drive.id = uuid(required(json, "id"), "id");
    drive.source = enumeration<DriveSource>(required(json, "source"), "DriveSource");
    drive.reference = string(required(json, "reference"), "reference");
    const Json* kind = member(json, "kind");
    drive.kind = kind && kind->is_string() ? fromString<DriveKind>(kind->get<std::string>()).value_or(DriveKind::disk)
                                           : DriveKind::disk;
    const Json* readOnly = member(json, "readOnly");
    // Needs the kind settled first, since a CD-ROM overrides a stored false.
    drive.readOnly = drive.kind == DriveKind::cdrom || (readOnly && readOnly->is_boolean() && readOnly->get<bool>());
    const Json* interface = member(json, "interface");
    drive.interface = interface && interface->is_string()
        ? fromString<DriveInterface>(interface->get<std::string>()).value_or(DriveInterface::virtio)
        : DriveInterface::virtio;
    return drive;
}

Json DriveConfig::toJson() const
{
    return Json { { "id", id.text() }, { "kind", toString(kind) }, { "source", toString(source) },
        { "reference", reference }, { "readOnly", readOnly }, { "interface", toString(interface) } };
}

// MARK: The "drives" extra key

namespace {

    std::optional<DriveConfig> readDrive(const JSONValue& element)
    {
        // Turns a failure into none so that one bad element doesn't lose the whole list.
        try {
            return DriveConfig::fromJson(element.toJson());
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    // Shares readDrive with readDrives, so an element counts as readable here exactly when it
    // would appear in the list.
    bool driveReads(const JSONValue& element)
    {
        return readDrive(element).has_value();
    }

    std::optional<std::vector<DriveConfig>> readDrives(const JSONValue& stored)
    {
        const JSONValue::Array* elements = stored.asArray();
        // None means the value isn't a list at all; an array whose elements all fail still gives
        // an empty list.
        if (!elements)
            return std::nullopt;
        std::vector<DriveConfig> drives;
        for (const JSONValue& element : *elements)
            if (auto drive = readDrive(element))
                drives.push_back(std::move(*drive));
        return drives;
    }

    constexpr ExtraSetting<std::vector<DriveConfig>> drivesSetting {
        "drives",
        [] { return std::vector<DriveConfig>(); },
        readDrives,
        [](const std::vector<DriveConfig>& drives, const JSONValue* stored) {
            JSONValue::Array written;
            for (const DriveConfig& drive : drives)
                written.push_back(ExtraSettings::writeRecord(drive));
            // Writing only the new records would drop stored elements that readDrives skips, so
            // the stored value and driveReads are handed over as well.
            return ExtraSettings::listKeepingUnreadable(std::move(written), stored, driveReads);
        },
    };

}

std::vector<DriveConfig> VMConfig::drives() const
{
    return extraSetting(drivesSetting);
}

void VMConfig::setDrives(const std::vector<DriveConfig>& drives)
{
    setExtraSetting(drivesSetting, drives);
}

// Erases the key outright, unreadable elements included, where setDrives with an empty list would
// go through the writer above.
void VMConfig::removeAllDrives()
{
    unknownKeys.erase(drivesSetting.key);
}

// Follows list order, so moving a drive changes the result even when no drive was edited.
std::vector<std::string> VMConfig::driveFingerprints() const
{
    std::vector<std::string> tokens;
    for (const DriveConfig& drive : drives())
        tokens.push_back(drive.fingerprint());
    return tokens;
}

// Gives at most one problem per drive id, and no entry for a drive without one. The interface is
// judged first; a drive that fails there isn't checked by source. External files aren't looked at
// here.
std::map<UUID, std::string> VMConfig::driveProblems(const DriveChecks& checks) const
{
    std::map<UUID, std::string> problems;
    auto allowed = allowedInterfaces(spec.guest);
    for (const DriveConfig& drive : drives()) {
        if (std::find(allowed.begin(), allowed.end(), drive.interface) == allowed.end()) {
            if (spec.guest == GuestOS::macOS && drive.interface == DriveInterface::nvme)
                problems[drive.id] = "macOS VMs can't use NVMe drives. Choose Virtio.";
            else
                problems[drive.id]
                    = "This interface isn't available for " + std::string(displayName(spec.guest)) + " VMs.";
            continue;
        }
        std::optional<std::string> problem;
        switch (drive.source) {
        case DriveSource::bundle:
            if (!BundlePath::isSafeFileName(drive.reference))
                problem = "Its file name points outside the VM. Remove it in VM Settings \u25B8 Drives.";
            break;
        case DriveSource::external:
            break;
        case DriveSource::blockDevice:
            // A check the caller didn't supply is skipped and the drive passes.
            if (checks.physicalDiskProblem)
                problem = checks.physicalDiskProblem(drive.reference);
            break;
        case DriveSource::network:
            if (checks.nbdURLProblem)
                problem = checks.nbdURLProblem(drive.reference);
            break;
        }
        if (problem)
            problems[drive.id] = *problem;
    }
    return problems;
}

// MARK: Recent discs and removable media

RecentDiscs RecentDiscs::capped(const std::vector<std::string>& stored)
{
    // Keeps the first of each path in order and drops empty ones, so, limit permitting, "a", "",
    // "b", "a" becomes "a", "b".
    RecentDiscs recent;
    for (const std::string& path : stored) {
        if (recent.paths.size() == limit)
            break;
        if (!path.empty() && std::find(recent.paths.begin(), recent.paths.end(), path) == recent.paths.end())
            recent.paths.push_back(path);
    }
    return recent;
}

RecentDiscs RecentDiscs::adding(const std::string& path) const
{
    // The path goes in front and capped then drops its older copy, so adding "c" to "a", "b", "c"
    // moves it to the front. When a new path joins a full list, the last entry falls off.
    std::vector<std::string> list { path };
    list.insert(list.end(), paths.begin(), paths.end());
    return capped(list);
}

RecentDiscs RecentDiscs::removing(const std::string& path) const
{
    RecentDiscs recent = *this;
    std::erase(recent.paths, path);
    return recent;
}

std::vector<std::string> RecentDiscs::available(
    const std::optional<std::string>& current, const std::function<bool(const std::string&)>& exists) const
{
    std::vector<std::string> list;
    // The current disc is skipped before `exists` is called. Missing paths stay in `paths`, so a
    // disc that comes back is offered again.
    for (const std::string& path : paths)
        if ((!current || path != *current) && exists(path))
            list.push_back(path);
    return list;
}

RemovableMediaStatus RemovableMediaStatus::make(
    const std::optional<std::string>& chosen, const std::optional<std::string>& running, bool isRunning)
{
    // With the VM stopped nothing can be pending: the chosen disc alone decides, and `running` is
    // ignored.
    if (!isRunning)
        return chosen ? RemovableMediaStatus { Kind::inserted, chosen, std::nullopt } : RemovableMediaStatus {};
    if (!chosen && !running)
        return {};
    if (chosen && running && *chosen == *running)
        return { Kind::inserted, chosen, std::nullopt };
    // Reached when the two differ, including when only one is set. With "a.iso" running and
    // nothing chosen, pendingNote reports an eject.
    return { Kind::pending, chosen, running };
}

std::string RemovableMediaStatus::displayName() const
{
    if (kind != Kind::empty && path)
        return lastPathComponent(*path);
    return "Empty";
}

std::optional<std::string> RemovableMediaStatus::pendingNote() const
{
    if (kind != Kind::pending)
        return std::nullopt;
    return path ? "Inserted the next time it starts." : "Ejects the next time it starts.";
}

}
