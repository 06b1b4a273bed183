#pragma once

#include "Platform/Crypto/CancellationError.h"
#include "QuillmoorKit/DiskImages/ForeignDiskFormat.h"
#include "QuillmoorKit/DiskImages/SparseDiskSource.h"

#include <cstdint>
#include <filesystem>

// Turns foreign disks into sparse raw images: the length is set first and all-zero stretches
// are never written. A failed or cancelled conversion leaves no destination file.
namespace qm::DiskImageConverter {

// Converts a qcow2 file to raw, or copies any other file unchanged (sparsely). Returns the
// source's virtual size (for a copy, the source file's size). Throws DiskImageError,
// InflateError, FileError or CancellationError.
uint64_t convertQCOW2(const std::filesystem::path& source, const std::filesystem::path& destination,
    uint64_t minimumSize = 0, const ProgressFunction& progress = {});

// Writes any sparse source into a raw file; returns its virtual size.
uint64_t convertSparse(const SparseDiskSource& source, const std::filesystem::path& destination,
    uint64_t minimumSize = 0, const ProgressFunction& progress = {});

// Opens a disk of the given format and converts it; ASIF is refused.
uint64_t convert(const std::filesystem::path& source, ForeignDiskFormat format,
    const std::filesystem::path& destination, uint64_t minimumSize = 0, const ProgressFunction& progress = {});

}
