#pragma once

#include "QuillmoorKit/Bundles/FileClonerError.h"
#include "QuillmoorKit/Bundles/SparseFile.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace qm {

// How a copy was made: `clone` when every file shares its blocks with the source.
enum class CloneMethod { clone, copy };

std::string_view toString(CloneMethod method);
std::optional<CloneMethod> cloneMethodFromString(std::string_view text);
inline CloneMethod combined(CloneMethod a, CloneMethod b)
{
    return a == CloneMethod::copy || b == CloneMethod::copy ? CloneMethod::copy : CloneMethod::clone;
}

// Copies files and folders as copy-on-write clones where the volume can, else byte by byte
// keeping holes; swaps and moves items.
struct FileCloner {
    using SkipSet = std::set<std::string>;

    bool allowsCloning = true;

    CloneMethod cloneItem(const std::filesystem::path& source, const std::filesystem::path& destination,
        const CopyProgress& progress = {}) const;

    // Copies a folder's contents into an existing folder. `relativePath` names this folder inside
    // the top of the copy ("" at the top); entries whose relative path is in `skip` are left out.
    void copyTree(const std::filesystem::path& source, const std::filesystem::path& destination,
        const std::string& relativePath, const SkipSet& skip, int64_t& runningTotal, const CopyProgress& progress,
        bool& copied) const;

    // What a copy of a file, or of a folder's contents less `skip` as copyTree leaves them out, takes
    // on a volume that can't share blocks: each regular file's allocated bytes, once per name, since
    // the copy doesn't keep hard links. Never fails; what can't be read counts nothing.
    static int64_t copyBytes(const std::filesystem::path& source, const SkipSet& skip = {});
    // What a byte copy of the same files walks, in the unit its progress counts: the bytes of each
    // regular file's data ranges (SparseFile::dataSize), holes left out.
    static int64_t dataBytes(const std::filesystem::path& source, const SkipSet& skip = {});

    // Creates `destination` and copies the folder into it; removes it again on failure.
    CloneMethod copyDirectory(const std::filesystem::path& source, const std::filesystem::path& destination,
        const SkipSet& skip = {}, const CopyProgress& progress = {}) const;

    // Builds `destination` from the whole of `primary`, then adds the visible top-level entries of
    // `secondary` that `primary` did not have (folders with all they hold); removes it on failure.
    void copyItem(const std::filesystem::path& primary, const std::filesystem::path& secondary,
        const std::filesystem::path& destination) const;

    // Exchanges two items atomically.
    static void swapItems(const std::filesystem::path& first, const std::filesystem::path& second);

    // Renames; false when the two lie on different volumes.
    static bool moveItem(const std::filesystem::path& source, const std::filesystem::path& destination);

private:
    // One entry of a tree copy: folders recurse, links stay links, files are cloned or copied.
    void copyEntry(const std::filesystem::path& source, const std::filesystem::path& target,
        const std::string& relativePath, const SkipSet& skip, int64_t& runningTotal, const CopyProgress& progress,
        bool& copied) const;
    // A clone where allowed and possible; std::nullopt when the copy must be made byte by byte.
    bool tryClone(const std::filesystem::path& source, const std::filesystem::path& destination) const;
};

}
