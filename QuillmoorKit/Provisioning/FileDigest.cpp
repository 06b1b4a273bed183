/*
 * Maps the two digest algorithms to and from their text names and hands file hashing to the
 * matching hasher.
 */
#include "QuillmoorKit/Provisioning/FileDigest.h"

#include "Platform/Crypto/SHA256Hasher.h"
#include "Platform/Crypto/SHA512Hasher.h"

namespace qm::FileDigest {

std::string_view toString(Algorithm algorithm)
{
    // Whatever isn't sha256 counts as sha512, here and in compute, so a third algorithm needs both
    // changed.
    return algorithm == Algorithm::sha256 ? "sha256" : "sha512";
}

std::optional<Algorithm> algorithmFromString(std::string_view text)
{
    // Exact match: "SHA256" gives nullopt.
    if (text == "sha256")
        return Algorithm::sha256;
    if (text == "sha512")
        return Algorithm::sha512;
    return std::nullopt;
}

std::string compute(const std::filesystem::path& file, Algorithm algorithm, const ProgressFunction& progress)
{
    return algorithm == Algorithm::sha256 ? SHA256Hasher::hashFile(file, progress)
                                          : SHA512Hasher::hashFile(file, progress);
}

}
