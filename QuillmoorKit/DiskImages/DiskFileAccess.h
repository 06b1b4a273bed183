#pragma once

#include "Platform/Core/FileIO.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

// The file helpers every disk reader reads through: outside files are read only in checked ranges.
namespace qm {

// Opens a file read-only. Refuses what is neither a regular file nor a block device (a FIFO or
// socket named by a foreign bundle must not hang or feed the reader) with FileError("open").
FileDescriptor openForReading(const std::filesystem::path& path);

// Opens a regular file read-only, refusing a link as the last component (ELOOP) and anything but
// a regular file (EINVAL), for files a disk names whose path was checked already.
FileDescriptor openRegularFileForReading(const std::filesystem::path& path);

// Closes the handle, ignoring any failure.
void closeQuietly(FileDescriptor& file) noexcept;

// The file's length, found by seeking to its end. Fails with FileError("lseek").
uint64_t measureFileSize(const FileDescriptor& file, const std::filesystem::path& path = {});

// Up to `count` bytes at `offset` (fewer only at the end of the file). Fails with FileError("read").
std::vector<uint8_t> readAvailable(
    const FileDescriptor& file, uint64_t offset, size_t count, const std::filesystem::path& path = {});

// Exactly `count` bytes at `offset`. A range past fileSize (when count is not 0) is
// DiskImageError::damaged("offset past end"), a short read damaged("short read").
std::vector<uint8_t> readExactly(const FileDescriptor& file, uint64_t offset, uint64_t count, uint64_t fileSize);

uint32_t bigEndianUInt32(std::span<const uint8_t> bytes, size_t at);
uint64_t bigEndianUInt64(std::span<const uint8_t> bytes, size_t at);
std::vector<uint64_t> bigEndianUInt64Array(std::span<const uint8_t> data);

uint16_t littleEndianUInt16(std::span<const uint8_t> bytes, size_t at);
uint32_t littleEndianUInt32(std::span<const uint8_t> bytes, size_t at);
uint64_t littleEndianUInt64(std::span<const uint8_t> bytes, size_t at);
// The buffer's whole little-endian 32-bit words; trailing bytes that fill no word are ignored.
std::vector<uint32_t> littleEndianUInt32Array(std::span<const uint8_t> data);

}
