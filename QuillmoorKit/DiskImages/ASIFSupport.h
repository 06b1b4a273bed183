#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

// Apple's sparse image format, which this system recognises but does not convert itself.
namespace qm::ASIFSupport {

inline constexpr std::array<uint8_t, 4> magic { 0x73, 0x68, 0x64, 0x77 }; // "shdw"
inline constexpr int minimumMacOSMajorVersion = 26;
inline constexpr const char* refusalText = "Its disk is an ASIF image, which only macOS 26 or later can read.";

// True for an ".asif" extension (any case), else when the file (or the given header bytes)
// begins with the magic. Never throws.
bool isASIF(const std::filesystem::path& path, std::optional<std::span<const uint8_t>> header = std::nullopt);

// Whether a host of this macOS major version can convert ASIF disks.
bool isSupported(int64_t majorVersion);

// The answer for this host. Linux hosts report version 15, so never.
bool hostIsSupported();

}
