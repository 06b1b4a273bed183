#include "QuillmoorKit/Shell/ColorText.h"

#include <gtest/gtest.h>

using namespace qm;

TEST(ColorText, ReadsTheLow24BitsOfA32BitHexNumber)
{
    const std::pair<std::optional<std::string>, std::optional<uint32_t>> cases[] = {
        { "#1E90FF", 0x1E90FF },
        { "#1e90ff", 0x1E90FF },
        { "#FFF", 0xFFF },
        { "#0", 0 },
        // Eight digits read as RRGGBB in the low bytes, never as RGBA.
        { "#FF8040CC", 0x8040CC },
        { "#00000000", 0 },
        { "#1FF8040CC", std::nullopt },
        { "#000000000", 0 },
        { "#FFFFFFFF", 0xFFFFFF },
        { "1E90FF", std::nullopt },
        { "#", std::nullopt },
        { "#GG0000", std::nullopt },
        { "#12 34", std::nullopt },
        { "#+123", std::nullopt },
        { "", std::nullopt },
        { std::nullopt, std::nullopt },
    };
    for (auto& [text, expected] : cases)
        EXPECT_EQ(ColorText::rgb(text), expected) << text.value_or("(none)");
}
