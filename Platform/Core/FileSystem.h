#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

// File-system calls that plain POSIX lacks, on Linux's own facilities. Failures throw FileError.
namespace qm::FileSystem {

// Makes `destination` a copy-on-write clone of `source` (FICLONE). A symbolic link is recreated as
// a link, never followed; the new file belongs to the caller. Returns false, leaving nothing
// behind, when the volume can't clone or the two lie on different volumes; an existing
// destination fails with EEXIST.
bool cloneFile(const std::filesystem::path& source, const std::filesystem::path& destination);

// Whether files in this folder can be cloned, by trying it on two unnamed scratch files of its
// file system (O_TMPFILE): no name ever appears in the folder, so nothing watching it sees the
// probe and a crash leaves nothing behind. None when that can't be tried (a folder we can't
// write in, a file system without unnamed files).
std::optional<bool> supportsCloning(const std::filesystem::path& folder);

// Exchanges two paths atomically (renameat2 RENAME_EXCHANGE). Throws FileError "swap"; file
// systems without the call fail with EINVAL.
void exchange(const std::filesystem::path& first, const std::filesystem::path& second);

// Renames without ever replacing what is at `destination` (EEXIST instead), atomically.
void renameNoReplace(const std::filesystem::path& source, const std::filesystem::path& destination);

// Bytes of a file not shared with a clone (FIEMAP extents without the shared flag); none where the
// file system can't say.
std::optional<int64_t> unsharedBytes(const std::filesystem::path& file);

// Frees the blocks of a range while keeping the file's length.
void punchHole(int fd, int64_t offset, int64_t length);

}
