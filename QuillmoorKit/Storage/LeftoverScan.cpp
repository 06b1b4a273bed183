#include "QuillmoorKit/Storage/LeftoverScan.h"

#include <unistd.h>

namespace qm {

std::vector<std::filesystem::path> LeftoverScan::removeEmptyFolders(const std::vector<std::filesystem::path>& folders)
{
    std::vector<std::filesystem::path> removed;
    for (auto& folder : folders) {
        std::error_code error;
        // rmdir refuses a folder with anything in it, so nothing is lost to a race.
        if (std::filesystem::is_directory(std::filesystem::symlink_status(folder, error))
            && ::rmdir(folder.c_str()) == 0)
            removed.push_back(folder);
    }
    return removed;
}

}
