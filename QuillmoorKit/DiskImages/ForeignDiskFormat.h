#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qm {

// The disk formats an import can convert.
enum class ForeignDiskFormat { rawOrQCOW2, vmdk, parallels, asif };

std::string toString(ForeignDiskFormat format);
std::optional<ForeignDiskFormat> foreignDiskFormatFromString(const std::string& text);

// The guest disk size in bytes of a disk in that format. Open, read and query failures are thrown.
uint64_t virtualSize(ForeignDiskFormat format, const std::filesystem::path& path);

}
