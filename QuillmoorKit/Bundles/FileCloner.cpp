/*
 * Copies files and trees, sharing storage through a file clone where that works and copying data
 * where it doesn't. Both public copies walk the tree through copyTree and copyEntry, which call
 * each other for nested folders and carry a running byte total and a flag for "some data was
 * really copied". If a copy fails midway, the destination it created is removed before the error
 * goes on. The size functions use a separate walk that doesn't throw on unreadable items.
 */
#include "QuillmoorKit/Bundles/FileCloner.h"

#include "Platform/Core/FileIO.h"
#include "Platform/Core/FileSystem.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace fs = std::filesystem;

std::string_view toString(CloneMethod method)
{
    return method == CloneMethod::clone ? "clone" : "copy";
}

std::optional<CloneMethod> cloneMethodFromString(std::string_view text)
{
    if (text == "clone")
        return CloneMethod::clone;
    if (text == "copy")
        return CloneMethod::copy;
    return std::nullopt;
}

// False means "copy instead", either because cloning is off or because cloneFile gave false. A
// real error is thrown, so cloneItem doesn't go on to copy after it.
bool FileCloner::tryClone(const fs::path& source, const fs::path& destination) const
{
    if (!allowsCloning)
        return false;
    try {
        return FileSystem::cloneFile(source, destination);
    } catch (const FileError& error) {
        throw FileClonerError::posix("clone", source.string(), error.code());
    }
}

CloneMethod FileCloner::cloneItem(
    const fs::path& source, const fs::path& destination, const CopyProgress& progress) const
{
    if (tryClone(source, destination))
        return CloneMethod::clone;
    SparseFile::copy(source, destination, progress);
    return CloneMethod::copy;
}

void FileCloner::copyTree(const fs::path& source, const fs::path& destination, const std::string& relativePath,
    const SkipSet& skip, int64_t& runningTotal, const CopyProgress& progress, bool& copied) const
{
    for (const auto& entry : fs::directory_iterator(source)) {
        auto name = entry.path().filename().string();
        // The path from the top of the copy, such as "Data/disk.img" for "disk.img" in "Data".
        // Skipping goes by this path, so a skipped folder is never entered and an item of the same
        // name deeper down is kept.
        auto relative = relativePath.empty() ? name : relativePath + "/" + name;
        if (skip.contains(relative))
            continue;
        copyEntry(entry.path(), destination / name, relative, skip, runningTotal, progress, copied);
    }
}

void FileCloner::copyEntry(const fs::path& source, const fs::path& target, const std::string& relativePath,
    const SkipSet& skip, int64_t& runningTotal, const CopyProgress& progress, bool& copied) const
{
    // symlink_status doesn't follow links, so a link is recreated as a link; following it could
    // copy data from outside the tree or loop.
    switch (fs::symlink_status(source).type()) {
    case fs::file_type::directory:
        fs::create_directory(target);
        copyTree(source, target, relativePath, skip, runningTotal, progress, copied);
        break;
    case fs::file_type::symlink:
        fs::create_symlink(fs::read_symlink(source), target);
        break;
    case fs::file_type::regular: {
        CopyProgress fileProgress;
        int64_t before = runningTotal, walked = 0;
        // Turns one file's count into a count for the whole copy. With 100 bytes done before, a
        // file reporting 40 and then 60 shows the caller 140 and 160, and the total becomes 160. A
        // cloned file adds nothing.
        if (progress)
            fileProgress = [&progress, before, &walked](int64_t count) {
                walked = count;
                return progress(before + count);
            };
        if (cloneItem(source, target, fileProgress) == CloneMethod::copy) {
            runningTotal += progress ? walked : SparseFile::dataSize(source);
            copied = true;
        }
        break;
    }
    default:
        break; // sockets, pipes and devices are not part of a copy
    }
}

namespace {

    template <typename Measure>
    int64_t treeBytes(
        const fs::path& folder, const std::string& relativePath, const FileCloner::SkipSet& skip, Measure measure)
    {
        int64_t total = 0;
        std::error_code error;
        // The error-code forms don't throw: a folder that can't be read ends its loop, and what
        // was counted so far still stands.
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            auto name = it->path().filename().string();
            auto relative = relativePath.empty() ? name : relativePath + "/" + name;
            if (skip.contains(relative))
                continue;
            struct stat info { };
            if (::lstat(it->path().c_str(), &info) != 0)
                continue;
            if (S_ISDIR(info.st_mode))
                total += treeBytes(it->path(), relative, skip, measure);
            else if (S_ISREG(info.st_mode))
                total += measure(it->path(), info);
        }
        return total;
    }

    template <typename Measure>
    int64_t itemBytes(const fs::path& source, const FileCloner::SkipSet& skip, Measure measure)
    {
        struct stat info { };
        if (::lstat(source.c_str(), &info) != 0)
            return 0;
        if (S_ISREG(info.st_mode))
            return measure(source, info);
        return S_ISDIR(info.st_mode) ? treeBytes(source, "", skip, measure) : 0;
    }

}

int64_t FileCloner::copyBytes(const fs::path& source, const SkipSet& skip)
{
    // st_blocks counts units of 512 bytes that are really allocated, so a sparse file with 8
    // blocks measures 4096 bytes whatever its length.
    return itemBytes(
        source, skip, [](const fs::path&, const struct stat& info) { return int64_t(info.st_blocks) * 512; });
}

int64_t FileCloner::dataBytes(const fs::path& source, const SkipSet& skip)
{
    return itemBytes(source, skip, [](const fs::path& path, const struct stat&) { return SparseFile::dataSize(path); });
}

CloneMethod FileCloner::copyDirectory(
    const fs::path& source, const fs::path& destination, const SkipSet& skip, const CopyProgress& progress) const
{
    // create_directory gives false for a folder that is already there. Throwing before the try
    // block matters: the cleanup below would otherwise delete a folder this call didn't make.
    if (!fs::create_directory(destination))
        throw FileError("mkdir", destination, EEXIST);
    int64_t total = 0;
    bool copied = false;
    try {
        copyTree(source, destination, "", skip, total, progress, copied);
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(destination, ignored);
        throw;
    }
    // One copied file is enough to make the result "copy"; a tree with no regular files counts as
    // cloned.
    return copied ? CloneMethod::copy : CloneMethod::clone;
}

// Lays two folders over each other, with the primary winning by top-level name. If both have
// "Data" and only the secondary has "Logs", the result is the primary's "Data", unmerged, plus
// "Logs". With neither folder present, no destination is made.
void FileCloner::copyItem(const fs::path& primary, const fs::path& secondary, const fs::path& destination) const
{
    bool hasPrimary = fs::is_directory(primary), hasSecondary = fs::is_directory(secondary);
    if (!hasPrimary && !hasSecondary)
        return;
    if (!fs::create_directory(destination))
        throw FileError("mkdir", destination, EEXIST);
    int64_t total = 0;
    bool copied = false;
    try {
        if (hasPrimary)
            copyTree(primary, destination, "", {}, total, {}, copied);
        if (!hasSecondary)
            return;
        for (const auto& entry : fs::directory_iterator(secondary)) {
            auto name = entry.path().filename().string();
            auto target = destination / name;
            // Asks about the entry itself, so even a dangling link from the primary keeps its
            // place. Hidden items of the secondary are left out.
            if (name.starts_with(".") || fs::exists(fs::symlink_status(target)))
                continue;
            copyEntry(entry.path(), target, name, {}, total, {}, copied);
        }
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(destination, ignored);
        throw;
    }
}

void FileCloner::swapItems(const fs::path& first, const fs::path& second)
{
    try {
        FileSystem::exchange(first, second);
    } catch (const FileError& error) {
        // Keeps the system's error code, by which BundleStaging::exchange can tell an unsupported
        // swap from a real failure.
        throw FileClonerError::posix("swap", second.string(), error.code());
    }
}

// A plain rename, which replaces an existing file or empty folder at the destination, unlike
// BundleStaging::move. False means the two paths are on different file systems, where a rename
// can't work and nothing has been moved.
bool FileCloner::moveItem(const fs::path& source, const fs::path& destination)
{
    if (::rename(source.c_str(), destination.c_str()) == 0)
        return true;
    if (errno == EXDEV)
        return false;
    throw FileClonerError::posix("move", source.string(), errno);
}

}
