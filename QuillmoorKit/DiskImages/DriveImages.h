#pragma once

#include "Platform/Core/Error.h"
#include "Platform/Crypto/CancellationError.h"
#include "QuillmoorKit/Bundles/FileCloner.h"
#include "QuillmoorKit/Configuration/DriveConfig.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qm {

enum class DriveImageFormat { raw, iso, qcow2, udif };

std::string toString(DriveImageFormat format);
std::optional<DriveImageFormat> driveImageFormatFromString(const std::string& text);

// What kind of image a file is and the size of the disk it presents to a VM.
struct DriveImageInfo {
    DriveImageFormat format = DriveImageFormat::raw;
    int64_t logicalSize = 0;
    bool operator==(const DriveImageInfo&) const = default;
};

enum class DriveImageErrorKind { unreadable, compressedDMG, sizeOutOfRange, alreadyInUse };

class DriveImageError : public KindedError<DriveImageErrorKind> {
public:
    static DriveImageError unreadable(std::string name);
    static DriveImageError compressedDMG(std::string name);
    static DriveImageError sizeOutOfRange(int64_t min, int64_t max);
    static DriveImageError alreadyInUse(std::string name);

    // The file's name; empty for sizeOutOfRange.
    const std::string& name() const noexcept { return m_name; }
    int64_t min() const noexcept { return m_min; }
    int64_t max() const noexcept { return m_max; }
    bool operator==(const DriveImageError& other) const
    {
        return kind() == other.kind() && m_name == other.m_name && m_min == other.m_min && m_max == other.m_max;
    }

private:
    DriveImageError(DriveImageErrorKind kind, std::string name, int64_t min, int64_t max, std::string text)
        : KindedError(kind, std::move(text))
        , m_name(std::move(name))
        , m_min(min)
        , m_max(max)
    {
    }
    std::string m_name;
    int64_t m_min;
    int64_t m_max;
};

// The rules behind a VM's extra drives: what an image file is, blank drives and image files taken
// into the bundle's Drives folder under free names, and checks of device paths and NBD URLs.
namespace DriveImages {

    inline constexpr int64_t minimumSizeGB = 1;
    inline constexpr int64_t maximumSizeGB = 4096;
    inline constexpr int64_t defaultSizeGB = 32;
    inline constexpr std::array<const char*, 6> fileExtensions { "img", "raw", "iso", "dmg", "cdr", "qcow2" };

    // Throws DriveImageError::unreadable when the file cannot be opened.
    DriveImageInfo inspect(const std::filesystem::path& path);

    DriveConfig createBlankDrive(const std::filesystem::path& bundle, int64_t sizeGB,
        const std::vector<DriveConfig>& drives, DriveInterface interface);

    DriveConfig addImageFile(const std::filesystem::path& image, const std::filesystem::path& bundle,
        const std::vector<DriveConfig>& drives, bool copyIntoBundle, const FileCloner& cloner,
        const ProgressFunction& progress = {});

    // Deletes a bundle drive's file when asked to; other drives' files are never touched.
    void removeDriveFile(const DriveConfig& drive, const std::filesystem::path& bundle, bool deleteFile);

    // The drives whose image file cannot be found, in the order given.
    std::vector<DriveConfig> missingDrives(const std::vector<DriveConfig>& drives, const std::filesystem::path& bundle,
        const std::function<bool(const std::filesystem::path&)>& exists);

    // The message for the first problem of a network block device URL, or none.
    std::optional<std::string> nbdURLProblem(const std::string& text);

    // The disks and partitions the host itself uses (mounted, swap, or held by a device mapper
    // or RAID), as kernel names ("sda", "nvme0n1p2").
    std::set<std::string> hostDisksInUse();

    // The message for a whole-disk device path that cannot be used, or none. `inUse` lists the
    // kernel names of the host's own disks and partitions.
    std::optional<std::string> physicalDiskProblem(const std::string& text, const std::set<std::string>& inUse);
    std::optional<std::string> physicalDiskProblem(const std::string& text);

    std::string suggestedDiskName(const std::vector<DriveConfig>& drives);

    // A file name not yet taken in the folder: base.ext, then "base 2.ext", "base 3.ext" …
    std::string freeFileName(const std::string& base, const std::string& extension, const std::filesystem::path& folder,
        const std::function<bool(const std::filesystem::path&)>& exists = {});
    // The same rule against names already claimed, without looking at the disk.
    std::string freeFileName(const std::string& base, const std::string& extension, const std::set<std::string>& taken);

}

}
