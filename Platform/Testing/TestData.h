#pragma once

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace qm {

// Bytes that don't compress and differ by seed, the same on every run.
inline std::string randomBytes(size_t count, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (auto& byte : bytes)
        byte = char(generator());
    return bytes;
}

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

// The first bytes of a file too large to read whole.
inline std::string fileHead(const std::filesystem::path& file, size_t count)
{
    std::ifstream in(file, std::ios::binary);
    std::string bytes(count, '\0');
    in.read(bytes.data(), std::streamsize(count));
    bytes.resize(size_t(in.gcount()));
    return bytes;
}

}
