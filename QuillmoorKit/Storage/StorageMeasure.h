#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

class VMBundle;

// The space one VM package occupies on its volume, by part.
struct BundleUsage {
    enum class Part { disk, snapshots, savedState, other };

    // Disk.img and every file under Drives.
    int64_t diskAllocated = 0;
    // Logical size of Disk.img and of the items directly inside Drives.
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
};

// The system's one way to measure files, folders and packages: bytes allocated on the volume.
namespace StorageMeasure {

    struct FileUsage {
        int64_t bytes = 0;
        bool mayShareBlocks = false;
        bool operator==(const FileUsage&) const = default;
    };

    // None for anything but a readable regular file (links are not followed).
    std::optional<FileUsage> fileUsage(const std::filesystem::path& file);
    // Every regular file anywhere below, hidden ones included, hard links once; 0 when the folder
    // can't be listed.
    int64_t directoryBytes(const std::filesystem::path& folder);
    // Never fails: a package that can't be walked gives only its configured disk size.
    BundleUsage bundleUsage(const VMBundle& bundle);

}

}
