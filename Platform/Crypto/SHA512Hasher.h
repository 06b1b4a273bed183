#pragma once

#include "Platform/Crypto/Hasher.h"

namespace qm {

// A running SHA-512 state.
class SHA512Hasher : public Hasher {
public:
    SHA512Hasher()
        : Hasher(Algorithm::sha512)
    {
    }

    // Lowercase hex SHA-512 of a buffer.
    static std::string hash(std::string_view bytes);
    static std::string hash(std::span<const uint8_t> bytes);

    static std::string hashFile(const std::filesystem::path& file, const ProgressFunction& progress = {})
    {
        return Hasher::hashFile(file, Algorithm::sha512, progress);
    }
};

}
