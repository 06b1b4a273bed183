#pragma once

#include "Platform/Core/Date.h"
#include "Platform/Crypto/CancellationError.h"
#include "QuillmoorKit/Configuration/CPUArch.h"
#include "QuillmoorKit/Configuration/DriveConfig.h"
#include "QuillmoorKit/Configuration/GuestOS.h"
#include "QuillmoorKit/Importers/VMImportPlan.h"
#include "QuillmoorKit/Provisioning/PropertyList.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Bringing VMs made by UTM, VirtualBuddy, VMware Fusion and Parallels Desktop into the library:
// planning reads the foreign bundle only; perform builds the new bundle from the plan alone.
namespace qm::VMImporter {

inline constexpr std::array<const char*, 5> supportedExtensions { "utm", "vbvm", "pvm", "macvm", "vmwarevm" };

inline constexpr const char* newMACWarning = "It gets a new MAC address, so its IP address may change.";
inline constexpr const char* natWarning = "It now uses shared networking (NAT).";
inline constexpr const char* sharedFoldersWarning = "Its shared folders weren't imported. Add them again in Quillmoor.";
inline constexpr const char* firstDiskWarning = "Only its first disk was imported.";
inline constexpr const char* freshUEFIWarning = "It starts with fresh UEFI settings.";
inline constexpr const char* missingUEFIWarning = "Its UEFI settings weren't found, so it starts with fresh ones.";

// A disk of a foreign VM beyond its main disk.
struct ExtraDrive {
    std::filesystem::path source;
    bool readOnly = false;
    DriveInterface interface = DriveInterface::virtio;
    bool operator==(const ExtraDrive&) const = default;
};

std::optional<VMImportFormat> format(const std::filesystem::path& bundle);

// Picks the planner by the bundle's extension. Throws VMImportError or a planner's error.
VMImportPlan makePlan(
    const std::filesystem::path& source, CPUArch hostArch, Date createdAt, const VMImportOptions& options = {});

VMImportPlan planUTM(
    const std::filesystem::path& source, CPUArch hostArch, Date createdAt, const VMImportOptions& options = {});
VMImportPlan planUTMQEMU(
    const std::filesystem::path& source, const PropertyList& settings, CPUArch hostArch, Date createdAt);
VMImportPlan planVirtualBuddy(
    const std::filesystem::path& source, CPUArch hostArch, Date createdAt, const VMImportOptions& options = {});
VMImportPlan planVMware(const std::filesystem::path& source, CPUArch hostArch, Date createdAt);
VMImportPlan planParallels(const std::filesystem::path& source, CPUArch hostArch, Date createdAt);

// The dictionary at the top of a property-list file (XML or binary).
PropertyList readSettings(const std::filesystem::path& file);
// Integers of any width (clamped to 64 bits), truth values as 0 or 1, finite reals truncated.
std::optional<int64_t> plistInt(const PropertyList* value);
// Truth values, and numbers as "not zero".
std::optional<bool> plistBool(const PropertyList* value);
// The string's text, or none for any other kind of value.
std::optional<std::string> plistText(const PropertyList* value);
// A dictionary value, or none.
const PropertyList* plistDictionary(const PropertyList* value);

// The canonical address when the text is one; otherwise a new random address, and the warning.
std::string macAddress(const std::optional<std::string>& text, std::vector<std::string>& warnings);
// The file's size in bytes, 0 when it can't be read.
uint64_t fileSize(const std::filesystem::path& file);
// Refuses a disk that is in a container format and so can't be copied as a raw image.
void checkRawDisk(const std::filesystem::path& disk);
// Gigabytes of 10^9 bytes, rounded up, at least 1.
int64_t gigabytesRoundedUp(uint64_t bytes);

struct ExtraDrivesResult {
    std::vector<DriveConfig> drives;
    std::vector<VMImportPlan::DriveCopy> copies;
};
ExtraDrivesResult extraDrives(const std::vector<ExtraDrive>& drives, GuestOS guest, std::vector<std::string>& warnings);
// The same for drives named by foreign settings: a source outside `confinedTo` (an absolute name,
// a ".." component, or a symbolic link that leads out) counts as missing and is never opened.
ExtraDrivesResult extraDrives(const std::vector<ExtraDrive>& drives, GuestOS guest, std::vector<std::string>& warnings,
    const std::optional<std::filesystem::path>& confinedTo);

// UTM: the kernel command line from QEMU's "AdditionalArguments" ("-append" and its value).
std::optional<std::string> utmKernelOptions(const PropertyList* arguments);

// VirtualBuddy: a storage device that is enabled and not a saved-state clone.
bool isImportedVirtualBuddyDevice(const PropertyList& device);
// The dictionary under "_0" when there is one, else the value itself.
const PropertyList& unwrapPayload(const PropertyList& value);
bool virtualBuddyOutputEnabled(const PropertyList& sound);

// Parallels: the twelve hexadecimal digits of a MAC text as a canonical address, else none.
std::optional<std::string> parallelsMACAddress(std::string_view text);

// Writes a raw disk image from an ASIF one; supplied by a host that can.
using ASIFConverter
    = std::function<void(const std::filesystem::path& source, const std::filesystem::path& destination)>;

// Builds the new bundle in a hidden staging folder of the library and moves it into place under
// a unique name. Returns the new bundle's path. Throws VMImportError, CancellationError or the
// failing file operation's error; a failure leaves nothing behind.
std::filesystem::path perform(const VMImportPlan& plan, const std::filesystem::path& library,
    const ProgressFunction& progress = {}, const ASIFConverter& convertASIF = {});

// The name of a staging folder of an import.
std::string stagingName(const UUID& id);

}
