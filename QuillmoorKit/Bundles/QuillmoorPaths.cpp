/*
 * Builds Quillmoor's folders from the user's data and cache folders, touching the disk only in
 * createDirectory.
 */
#include "QuillmoorKit/Bundles/QuillmoorPaths.h"

#include "Platform/Core/AppFolders.h"
#include "Platform/Core/FileIO.h"

#include <cerrno>
#include <sys/stat.h>

namespace qm::QuillmoorPaths {

namespace fs = std::filesystem;

fs::path applicationSupport()
{
    return AppFolders::applicationSupport();
}

fs::path caches()
{
    return AppFolders::caches();
}

fs::path library()
{
    return applicationSupport() / "Quillmoor" / "Library";
}

fs::path images()
{
    return caches() / "Quillmoor" / "Images";
}

fs::path disposable()
{
    return caches() / "Quillmoor" / "Disposable";
}

void createDirectory(const fs::path& folder)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        throw FileError("mkdir", folder, error.value());
    // Whatever create_directories reported, a folder must stand here now. stat follows links, so a
    // link to a folder passes; a plain file fails with ENOTDIR.
    struct stat info { };
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        throw FileError("mkdir", folder, ENOTDIR);
}

}
