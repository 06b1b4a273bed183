#pragma once

#include "Platform/Core/Preferences.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace qm {

// The disc of VirtIO guest drivers that Windows setup in the engine can attach: where it is
// downloaded from, the size shown before, and whether a file is that disc.
namespace VirtIODriverDisc {

    // The download address, an endpoint setting under `downloadURLKey`; a value that isn't an https
    // address of the disc's fixed path gives the default.
    std::string downloadURL(const Preferences& preferences);
    // The application's value, read once from the user's preferences on first use.
    const std::string& downloadURL();
    inline constexpr const char* downloadURLKey = "endpoints.virtioDriverDiscURL";
    inline constexpr const char* downloadPath = "/groups/virt/virtio-win/direct-downloads/stable-virtio/virtio-win.iso";
    inline constexpr const char* defaultDownloadURL
        = "https://fedorapeople.org/groups/virt/virtio-win/direct-downloads/stable-virtio/virtio-win.iso";

    inline constexpr const char* sizeText = "about 700 MB";

    // Whether the file is an ISO 9660 image whose volume is named like the driver disc. Never
    // throws: an unreadable, short or foreign file answers false.
    bool validate(const std::filesystem::path& file);

    // The same test on the volume descriptor found at sector 16 of 2048 bytes.
    bool looksLikeDriverDisc(std::span<const uint8_t> block);

    inline constexpr uint64_t descriptorOffset = 32768;
    inline constexpr size_t descriptorSize = 2048;

}

}
