#pragma once

#include "Platform/Core/Date.h"

#include <chrono>
#include <filesystem>
#include <string_view>

namespace qm {

// Where an archive made for sharing a VM is written while the share picker runs: one folder per
// archive, root/<UUID>/<name>.quillmoorarchive.
struct ShareArchiveFolder {
    std::filesystem::path root;

    // The user's caches folder + "Quillmoor/Share".
    static std::filesystem::path defaultRoot();

    // Makes the archive's folder (with missing parents) and gives the archive's path. Fails with FileError.
    std::filesystem::path makeArchiveURL(std::string_view name) const;
    // Removes the archive's folder when it is one of this store's. Never fails.
    void discard(const std::filesystem::path& archive) const;
    // Removes entries modified at least `olderThan` before `now`, and those without a readable date.
    void sweep(Date now, std::chrono::seconds olderThan) const;
};

}
