#pragma once

#include "Platform/Crypto/Hasher.h"

namespace qm {

// A running SHA-256 state.
class SHA256Hasher : public Hasher {
public:
    SHA256Hasher()
        : Hasher(Algorithm::sha256)
    {
    }

    // Lowercase hex SHA-256 of a buffer.
    static std::string hash(std::string_view bytes);
    static std::string hash(std::span<const uint8_t> bytes);

    static std::string hashFile(const std::filesystem::path& file, const ProgressFunction& progress = {})
    {
        return Hasher::hashFile(file, Algorithm::sha256, progress);
    }
};

}
