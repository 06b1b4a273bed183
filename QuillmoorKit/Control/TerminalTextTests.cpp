/*
 * Checks both filters against exact expected output, broken UTF-8 included.
 */
#include "QuillmoorKit/Control/TerminalText.h"

#include <gtest/gtest.h>

using namespace qm;

TEST(TerminalText, ControlCharactersAndBrokenBytesBecomeReplacementCharacters)
{
    // Each rejected byte gives its own U+FFFD, so the two bytes of the cut sequence give two,
    // while a valid C1 pair such as c2 9b gives one. The nul case passes its length, as the string
    // would otherwise end at the zero byte.
    const std::pair<std::string, std::string> cases[] = {
        { "plain “Name” 2", "plain “Name” 2" },
        { "a\x1b[31mb", "a\uFFFD[31mb" },
        { "tab\there", "tab\uFFFDhere" },
        { "line\nfeed", "line\uFFFDfeed" },
        { "del\x7f", "del\uFFFD" },
        { "csi\xc2\x9b" "1m", "csi\uFFFD1m" },
        { "nel\xc2\x85", "nel\uFFFD" },
        { "lone\x9b", "lone\uFFFD" },
        { "cut\xe2\x82", "cut\uFFFD\uFFFD" },
        { "overlong\xc0\xaf", "overlong\uFFFD\uFFFD" },
        { "surrogate\xed\xa0\x80", "surrogate\uFFFD\uFFFD\uFFFD" },
        { std::string("nul\0x", 5), "nul\uFFFDx" },
        { "emoji 😀", "emoji 😀" },
    };
    for (const auto& [text, shown] : cases)
        EXPECT_EQ(TerminalText::visible(text), shown) << text;
    EXPECT_EQ(TerminalText::visible("a\nb\x1b", true), "a\nb\uFFFD");
}

TEST(TerminalText, JSONKeepsItsMeaning)
{
    EXPECT_EQ(TerminalText::escapedJSON("{\n  \"n\": \"a\\u001b\x7f\xc2\x9b“\"\n}"),
        "{\n  \"n\": \"a\\u001b\\u007f\\u009b“\"\n}");
    // A raw ESC isn't what the JSON writer makes; it is replaced, not escaped.
    EXPECT_EQ(TerminalText::escapedJSON("\"\x1b\""), "\"\uFFFD\"");
}
