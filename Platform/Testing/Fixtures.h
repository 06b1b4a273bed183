#pragma once

#include <cstdlib>
#include <filesystem>

namespace qm {

// The project's own test data. CTest names it; a test run by hand finds it above its executable.
// Read at run time so that test objects don't depend on where the checkout lies.
inline std::filesystem::path fixturesDir()
{
    if (const char* named = std::getenv("QUILLMOOR_FIXTURES_DIR"); named && *named)
        return named;
    std::error_code error;
    for (auto folder = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
         !folder.empty() && folder != folder.root_path(); folder = folder.parent_path())
        if (std::filesystem::is_directory(folder / "fixtures" / "lzfse", error))
            return folder / "fixtures";
    return "fixtures";
}

}
