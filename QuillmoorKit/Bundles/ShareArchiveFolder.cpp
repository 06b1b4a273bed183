/*
 * Gives each archive made for sharing a randomly named folder of its own below the root, so two
 * shares of equal name don't collide. makeArchiveURL creates that folder and leaves writing the
 * archive to the caller, discard takes the returned path and removes the whole folder, and sweep
 * clears by age what was not discarded.
 */
#include "QuillmoorKit/Bundles/ShareArchiveFolder.h"

#include "Platform/Core/AppFolders.h"
#include "Platform/Core/UUID.h"
#include "QuillmoorKit/Bundles/QuillmoorPaths.h"
#include "QuillmoorKit/Bundles/VMBundle.h"
#include "QuillmoorKit/Bundles/VMLibrary.h"

#include <sys/stat.h>

namespace qm {

namespace fs = std::filesystem;

fs::path ShareArchiveFolder::defaultRoot()
{
    return AppFolders::caches() / "Quillmoor" / "Share";
}

fs::path ShareArchiveFolder::makeArchiveURL(std::string_view name) const
{
    auto folder = root / UUID::random().text();
    QuillmoorPaths::createDirectory(folder);
    return folder / (VMLibrary::sanitizedName(name) + ".quillmoorarchive");
}

void ShareArchiveFolder::discard(const fs::path& archive) const
{
    // A path passes only when it lies exactly two levels below the root: root/ID/x does,
    // root/ID/deeper/x doesn't.
    auto folder = VMBundle::standardized(archive).parent_path();
    if (folder.parent_path() != VMBundle::standardized(root))
        return;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

void ShareArchiveFolder::sweep(Date now, std::chrono::seconds olderThan) const
{
    // Entries are collected first, so nothing is removed from a folder that is still being listed.
    std::error_code error;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    for (const auto& entry : entries) {
        struct stat info { };
        bool remove = true;
        if (::lstat(entry.c_str(), &info) == 0) {
            auto modified = Date(std::chrono::duration_cast<Date::duration>(
                std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
            remove = now - modified >= olderThan;
        }
        if (remove) {
            std::error_code ignored;
            fs::remove_all(entry, ignored);
        }
    }
}

}
