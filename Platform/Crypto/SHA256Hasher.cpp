#include "Platform/Crypto/SHA256Hasher.h"

namespace qm {

std::string SHA256Hasher::hash(std::string_view bytes)
{
    SHA256Hasher hasher;
    hasher.update(bytes);
    return hasher.hexDigest();
}

std::string SHA256Hasher::hash(std::span<const uint8_t> bytes)
{
    SHA256Hasher hasher;
    hasher.update(bytes);
    return hasher.hexDigest();
}

}
