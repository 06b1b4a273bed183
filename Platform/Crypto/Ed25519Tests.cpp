#include "Platform/Core/Hex.h"
#include "Platform/Crypto/Ed25519.h"

#include <gtest/gtest.h>

using namespace qm;

namespace {

std::string bytes(std::string_view hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

}

TEST(Ed25519, TheFirstVectorOfRFC8032HoldsAndAnyChangeBreaksIt)
{
    auto key = bytes("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    auto signature = bytes("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e397"
                           "01cf9b46bd25bf5f0595bbe24655141438e7a100b");
    EXPECT_TRUE(Ed25519::verify(key, signature, ""));
    EXPECT_FALSE(Ed25519::verify(key, signature, "x"));
    auto flipped = signature;
    flipped[10] ^= 1;
    EXPECT_FALSE(Ed25519::verify(key, flipped, ""));
    EXPECT_FALSE(Ed25519::verify(key.substr(1), signature, ""));
    EXPECT_FALSE(Ed25519::verify(key, signature.substr(1), ""));
}
