#pragma once

// Helpers shared by this folder's tests: running the peer tools and comparing files.
#include "Platform/Testing/PeerProgram.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace qm::testing {

// Runs a program (looked up in PATH) with its output silenced; answers its exit status.
inline int run(const std::vector<std::string>& arguments)
{
    return PeerProgram::status(arguments);
}

inline bool hasTool(const std::string& name)
{
    return PeerProgram::exists(name);
}

inline std::vector<uint8_t> readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> bytes(size_t(std::max<std::streamoff>(in.tellg(), 0)));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

inline void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline void writeText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline int64_t allocatedBytes(const std::filesystem::path& path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return -1;
    return int64_t(info.st_blocks) * 512;
}

// The 112-byte header of a version-3 qcow2 image of 64 KiB clusters, with the given backing-file
// offset and incompatible-feature bits (4: an external data file).
inline std::string qcow2HeaderBytes(uint64_t backingOffset, uint64_t features)
{
    std::string bytes(112, '\0');
    auto put = [&](size_t at, uint64_t value, int width) {
        for (int i = 0; i < width; ++i)
            bytes[at + size_t(i)] = char(uint8_t(value >> (8 * (width - 1 - i))));
    };
    put(0, 0x514649FB, 4);
    put(4, 3, 4);
    put(8, backingOffset, 8);
    put(20, 16, 4);
    put(72, features, 8);
    put(100, 112, 4);
    return bytes;
}

}
