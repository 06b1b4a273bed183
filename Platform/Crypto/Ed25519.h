#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qm {

// Ed25519 signatures (RFC 8032) over a whole message, checked with a raw 32-byte public key.
namespace Ed25519 {
    inline constexpr size_t publicKeyLength = 32;
    inline constexpr size_t signatureLength = 64;

    // False for a wrong signature and for a key or signature of the wrong length.
    bool verify(std::string_view publicKey, std::string_view signature, std::string_view message);
}

}
