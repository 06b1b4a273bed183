#include "Platform/Compression/CRC32.h"

#include <gtest/gtest.h>
#include <string_view>

using namespace qm;

namespace {
std::span<const uint8_t> bytes(std::string_view text)
{
    return { reinterpret_cast<const uint8_t*>(text.data()), text.size() };
}
}

TEST(CRC32, MatchesTheStandardCheckValueAndContinues)
{
    EXPECT_EQ(CRC32::checksum(bytes("123456789")), 0xCBF43926u);
    EXPECT_EQ(CRC32::checksum({}), 0u);
    EXPECT_EQ(CRC32::checksum(bytes("6789"), CRC32::checksum(bytes("12345"))), 0xCBF43926u);
}
