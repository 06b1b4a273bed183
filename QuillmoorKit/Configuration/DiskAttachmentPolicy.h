#pragma once

#include "QuillmoorKit/Configuration/DecodingError.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace qm {

struct VMConfig;

// How the host caches a VM's main disk image.
enum class DiskCachingChoice { automatic, cached, uncached };

std::string_view toString(DiskCachingChoice choice);
template <> std::optional<DiskCachingChoice> fromString<DiskCachingChoice>(std::string_view text);
// "Automatic", "Cached", "Uncached".
std::string_view label(DiskCachingChoice choice);

// The caching and write synchronisation of the main disk; {automatic, full} is the default
// attachment.
struct DiskAttachmentPolicy {
    enum class Synchronization { full, none };

    DiskCachingChoice caching = DiskCachingChoice::automatic;
    Synchronization synchronization = Synchronization::full;

    bool operator==(const DiskAttachmentPolicy&) const = default;

    // A disposable run's changes are thrown away, so it is cached and never synchronised.
    static DiskAttachmentPolicy forMainDisk(const VMConfig& config, bool isDisposable);
};

// Whether `file` lies inside `folder` (not the folder itself), after both are standardised and
// their symbolic links resolved.
bool isInsideFolder(const std::filesystem::path& file, const std::filesystem::path& folder);

}
