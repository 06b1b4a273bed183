#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qm {

// What the library model shows about the volume that holds the library. Each fact is absent when
// the system can't tell.
struct LibraryVolumeInfo {
    std::optional<std::string> name;
    std::optional<bool> supportsCloning;
    std::optional<int64_t> availableBytes;

    // Whole decimal gigabytes.
    std::optional<int64_t> availableGigabytes() const
    {
        if (!availableBytes)
            return std::nullopt;
        return *availableBytes / 1'000'000'000;
    }

    bool operator==(const LibraryVolumeInfo&) const = default;

    // Facts about the root's volume, or its parent's when the root doesn't exist yet. Never fails.
    static LibraryVolumeInfo read(const std::filesystem::path& root);

    // The name of the volume holding an existing item: its file-system label, else the last
    // component of its mount point.
    static std::optional<std::string> volumeName(const std::filesystem::path& item);
};

}
