#pragma once

#include "Platform/Core/UUID.h"
#include "QuillmoorKit/Configuration/DecodingError.h"
#include "QuillmoorKit/Configuration/GuestOS.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qm {

enum class DriveKind { disk, cdrom };
// Where a drive's data lives; `reference` is read accordingly.
enum class DriveSource {
    bundle, // a file name in the bundle's Drives folder
    external, // an absolute path of an image elsewhere
    blockDevice, // the device path of a whole physical disk
    network, // a network block device URL
};
enum class DriveInterface { virtio, usb, nvme };

std::string_view toString(DriveKind kind);
std::string_view toString(DriveSource source);
std::string_view toString(DriveInterface interface);
template <> std::optional<DriveKind> fromString<DriveKind>(std::string_view text);
template <> std::optional<DriveSource> fromString<DriveSource>(std::string_view text);
template <> std::optional<DriveInterface> fromString<DriveInterface>(std::string_view text);

// "VirtIO", "USB Drive", "NVMe".
std::string_view title(DriveInterface interface);
// The buses a guest's extra drives may use; none for Windows.
std::vector<DriveInterface> allowedInterfaces(GuestOS guest);

// One extra drive of a VM.
struct DriveConfig {
    static constexpr const char* drivesFolderName = "Drives";

    UUID id;
    DriveKind kind = DriveKind::disk;
    DriveSource source = DriveSource::bundle;
    std::string reference;
    bool readOnly = false;
    DriveInterface interface = DriveInterface::virtio;

    DriveConfig() = default;
    // A CD/DVD drive is always read-only.
    DriveConfig(
        UUID id, DriveKind kind, DriveSource source, std::string reference, bool readOnly, DriveInterface interface);

    bool operator==(const DriveConfig&) const = default;

    // The image file; none for network drives and for bundle drives whose name is unsafe or
    // resolves outside the Drives folder.
    std::optional<std::filesystem::path> fileURL(const std::filesystem::path& bundle) const;
    std::string displayName() const;
    bool isInBundle() const { return source == DriveSource::bundle; }
    bool isUSB() const { return interface == DriveInterface::usb; }
    // "drive:<lower-case id>:<kind>:<source>:<reference>:<readOnly>:<interface>".
    std::string fingerprint() const;

    static std::filesystem::path drivesFolder(const std::filesystem::path& bundle) { return bundle / drivesFolderName; }
    // Logical size of the files in the Drives folder; unreadable items count 0.
    static int64_t drivesFolderSize(const std::filesystem::path& bundle);

    // "id", "source" and "reference" are required; the rest fall back to defaults.
    static DriveConfig fromJson(const Json& json);
    Json toJson() const;
};

// The checks of whole disks and network block device URLs, which belong to the disk-image code.
struct DriveChecks {
    std::function<std::optional<std::string>(const std::string& devicePath)> physicalDiskProblem;
    std::function<std::optional<std::string>(const std::string& url)> nbdURLProblem;
};

// Recently inserted disc images, newest first: no duplicates or empty paths, at most five.
struct RecentDiscs {
    static constexpr size_t limit = 5;
    static constexpr const char* defaultsKey = "drives.recentDiscs";

    std::vector<std::string> paths;

    static RecentDiscs capped(const std::vector<std::string>& stored);
    RecentDiscs adding(const std::string& path) const;
    RecentDiscs removing(const std::string& path) const;
    std::vector<std::string> available(
        const std::optional<std::string>& current, const std::function<bool(const std::string&)>& exists) const;

    bool operator==(const RecentDiscs&) const = default;
};

// A removable disc drive as a menu shows it.
struct RemovableMediaStatus {
    enum class Kind { inserted, pending, empty };
    Kind kind = Kind::empty;
    std::optional<std::string> path; // inserted: the disc; pending: the chosen disc
    std::optional<std::string> running; // pending: the disc the running machine has

    static RemovableMediaStatus make(
        const std::optional<std::string>& chosen, const std::optional<std::string>& running, bool isRunning);
    std::string displayName() const;
    std::optional<std::string> pendingNote() const;

    bool operator==(const RemovableMediaStatus&) const = default;
};

}
