#pragma once

#include "Platform/Core/UUID.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

class VMBundle;

// The space one VM package occupies on its volume, by part.
struct BundleUsage {
    enum class Part { disk, snapshots, savedState, other };

    // The boot disk (Disk.img, or the engine's Disk.qcow2) and every file under Drives.
    int64_t diskAllocated = 0;
    // Logical size of Disk.img, else the guest size of Disk.qcow2, and of the items directly inside Drives.
    int64_t diskConfigured = 0;
    int64_t snapshots = 0;
    int64_t savedState = 0;
    int64_t other = 0;
    // Some file may share blocks with clones, so every size is an upper bound.
    bool mayShareBlocks = false;

    bool operator==(const BundleUsage&) const = default;

    // Which share a path relative to the package belongs to.
    static Part classify(std::string_view relativePath);
    void add(int64_t bytes, Part part);
    // What the package occupies; the configured disk size is not part of it.
    int64_t total() const { return diskAllocated + snapshots + savedState + other; }
    // "Up to " in front when blocks may be shared.
    std::string totalText() const;
    // "<allocated> of <configured>", or the allocated size alone without a configured size.
    std::string diskText() const;
};

// How full the volume is that holds a folder; both absent when the volume can't be asked.
struct VolumeCapacity {
    std::optional<int64_t> availableBytes;
    std::optional<int64_t> totalBytes;
    bool operator==(const VolumeCapacity&) const = default;

    // The volume of the nearest existing ancestor, so a library folder not made yet still measures.
    static VolumeCapacity measure(const std::filesystem::path& path);
};

// One storage scan: what each VM, the image cache and the rest take of the library's volume.
struct StorageOverview {
    static constexpr int64_t lowFreeSpaceBytes = 15'000'000'000;
    static constexpr double nearlyFullFraction = 0.85;

    struct Entry {
        UUID id;
        std::string name;
        BundleUsage usage;
        bool operator==(const Entry&) const = default;
    };

    struct Segment {
        enum class Kind { vms, cache, other, free };
        Kind kind = Kind::vms;
        int64_t bytes = 0;
        double fraction = 0;
        bool operator==(const Segment&) const = default;
        static std::string title(Kind kind);
    };

    struct Warning {
        enum class Kind { lowFreeSpace, nearlyFull };
        Kind kind = Kind::lowFreeSpace;
        int64_t freeBytes = 0;
        double fraction = 0;
        bool operator==(const Warning&) const = default;
        std::string message() const;
    };

    std::vector<Entry> entries;
    int64_t cacheBytes = 0;
    VolumeCapacity volume;
    // The part of `cacheBytes` that is cloud images, which the images' list leaves out.
    int64_t cloudImageBytes = 0;
    bool operator==(const StorageOverview&) const = default;

    // Largest first; equal sizes by name, numbers by value.
    std::vector<Entry> sortedEntries() const;
    int64_t vmBytes() const;
    bool mayShareBlocks() const;
    int64_t largestVMBytes() const;
    // What the volume holds besides the VMs and the cache.
    std::optional<int64_t> otherBytes() const;
    std::optional<double> usedFraction() const;
    // The volume bar: always vms, cache, other, free, never adding up to more than 1; none without
    // a total.
    std::vector<Segment> segments() const;
    std::optional<Warning> warning() const;
};

std::string_view toString(StorageOverview::Segment::Kind kind);

// The system's one way to measure files, folders and packages: bytes allocated on the volume.
namespace StorageMeasure {

    struct FileUsage {
        int64_t bytes = 0;
        bool mayShareBlocks = false;
        bool operator==(const FileUsage&) const = default;
    };

    // None for anything but a readable regular file (links are not followed).
    std::optional<FileUsage> fileUsage(const std::filesystem::path& file);
    // The file's allocated bytes, 0 when it has no usage.
    int64_t fileBytes(const std::filesystem::path& file);
    // Every regular file anywhere below, hidden ones included, hard links once; 0 when the folder
    // can't be listed.
    int64_t directoryBytes(const std::filesystem::path& folder);
    // What the guest sees of the package's disks: Disk.img's length, else Disk.qcow2's guest size,
    // and the lengths of the images in Drives. 0 when none can be read.
    int64_t configuredDiskBytes(const VMBundle& bundle);
    // Never fails: a package that can't be walked gives only its configured disk size.
    BundleUsage bundleUsage(const VMBundle& bundle);

}

}
