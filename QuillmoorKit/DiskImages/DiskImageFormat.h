#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace qm {

// The two formats a bundle disk may have.
enum class DiskImageFormat { raw, qcow2 };

std::string toString(DiskImageFormat format);
std::optional<DiskImageFormat> diskImageFormatFromString(const std::string& text);

namespace DiskImageFormats {

    // True when the bytes begin with the qcow2 magic 51 46 49 FB.
    bool hasQCOW2Magic(std::span<const uint8_t> data);

    // qcow2 when the file begins with the magic, raw otherwise (also for files under 4 bytes).
    // Open and read failures are thrown.
    DiskImageFormat detect(const std::filesystem::path& path);

}

}
