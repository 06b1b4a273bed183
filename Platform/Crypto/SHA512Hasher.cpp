#include "Platform/Crypto/SHA512Hasher.h"

namespace qm {

std::string SHA512Hasher::hash(std::string_view bytes)
{
    SHA512Hasher hasher;
    hasher.update(bytes);
    return hasher.hexDigest();
}

std::string SHA512Hasher::hash(std::span<const uint8_t> bytes)
{
    SHA512Hasher hasher;
    hasher.update(bytes);
    return hasher.hexDigest();
}

}
