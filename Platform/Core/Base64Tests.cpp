/*
 * Holds the decoder to a fixed table of accepted and refused texts, then sends byte strings
 * through encode and back, covering the 256 byte values.
 */
#include "Platform/Core/Base64.h"

#include <gtest/gtest.h>

using namespace qm;

TEST(Base64, DecodesTheStandardFormAndRefusesEverythingElse)
{
    struct Case {
        const char* text;
        std::optional<std::string> decoded;
    };
    const Case cases[] = {
        { "", std::string() },
        { "Zg==", std::string("f") },
        { "Zm8=", std::string("fo") },
        { "Zm9v", std::string("foo") },
        { "Zm9vYg==", std::string("foob") },
        { "+/+/", std::string("\xfb\xff\xbf") },
        { "Zm9", std::nullopt },
        { "Zm9v\n", std::nullopt },
        { "Zm 9", std::nullopt },
        { "Z===", std::nullopt },
        { "-_-_", std::nullopt },
        { "Zg=a", std::nullopt },
    };
    for (auto& c : cases)
        EXPECT_EQ(Base64::decode(c.text), c.decoded) << c.text;
}

TEST(Base64, EncodesWhatItDecodes)
{
    std::string every;
    // Counts in an int, as a char could never reach 256 and end the loop.
    for (int c = 0; c < 256; ++c)
        every += char(c);
    // Lengths 0 to 4 need no, one or two padding characters; 256 is the one that brings in the
    // byte 0xff.
    for (size_t length : { 0, 1, 2, 3, 4, 255, 256 }) {
        std::string bytes = every.substr(0, length);
        EXPECT_EQ(Base64::decode(Base64::encode(bytes)), bytes) << length;
    }
    EXPECT_EQ(Base64::encode("foob"), "Zm9vYg==");
    EXPECT_EQ(Base64::encode("\xfb\xff\xbf"), "+/+/");
}
