/*
 * Walks borderColor through its order of precedence, from a disposable run without a configuration
 * to a tagged VM with the preference on.
 */
#include "QuillmoorKit/Configuration/VMConfig.h"
#include "QuillmoorKit/Library/Tags.h"
#include "QuillmoorKit/RemovableMedia/VMWindowChrome.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    TEST(VMWindowChrome, BorderColourFollowsTheRunTheTagAndThePreference)
    {
        VMSpec spec;
        spec.name = "VM";
        VMConfig plain(UUID::random(), spec, DisplaySettings { 1280, 800, 100, true });
        VMConfig tagged = plain;
        // Only the second tag is given a colour, and the last check expects that blue.
        setTags(tagged, { "work", "blue one" });
        setTagColor(tagged, TagColor::blue, "blue one");
        using Color = VMWindowChrome::Color;
        // Disposable wins even with the preference off and no configuration.
        EXPECT_EQ(VMWindowChrome::borderColor(true, false, std::nullopt), (Color { 0xFF, 0x9F, 0x0A, true }));
        EXPECT_EQ(VMWindowChrome::borderColor(false, false, tagged), std::nullopt);
        EXPECT_EQ(VMWindowChrome::borderColor(false, true, std::nullopt), std::nullopt);
        EXPECT_EQ(VMWindowChrome::borderColor(false, true, plain), std::nullopt);
        EXPECT_EQ(VMWindowChrome::borderColor(false, true, tagged), (Color { 0x0A, 0x84, 0xFF }));
    }

}
}
