#pragma once

#include "QuillmoorKit/Bundles/VMBundle.h"
#include "QuillmoorKit/Configuration/VMConfig.h"

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace qm {

// What follows from a VM's screenshots being private: which screen images are taken, shown,
// stored and carried along.
namespace ThumbnailPolicy {

    struct Decision {
        bool capturesLive = true;
        bool showsPreview = true;
        bool writesFile = true;
        bool travelsWithBundle = true;

        bool operator==(const Decision&) const = default;

        static constexpr Decision unrestricted() { return { true, true, true, true }; }
        static constexpr Decision captureOnly() { return { true, false, false, false }; }
    };

    // The VM's own setting when it has one, else the application's default.
    bool isPrivate(const std::optional<VMConfig>& config, bool defaultPrivate);
    Decision decision(const std::optional<VMConfig>& config, bool defaultPrivate);
    // What to store as the VM's own setting: none when the choice equals the default.
    std::optional<bool> override(bool chosen, bool defaultPrivate);
    // False only for the thumbnail of a VM whose own setting is true.
    bool travels(VMBundle::File file, const std::optional<VMConfig>& config);
    bool travels(std::string_view fileName, const std::optional<VMConfig>& config);

    // The package's Thumbnail.heic, then each snapshot's, that exist.
    std::vector<std::filesystem::path> storedThumbnails(const VMBundle& bundle);
    // Removes them; gives how many were removed.
    int removeStoredThumbnails(const VMBundle& bundle);

}

}
