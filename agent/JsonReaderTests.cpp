#include "agent/JsonReader.h"
#include "agent/TextBuffer.h"

#include <gtest/gtest.h>
#include <string>

using namespace qm::agent;

namespace {

struct NumberCase {
    std::string text;
    int result;
    long long value;
    int isInteger;
    size_t consumed;
};

TEST(JsonReader, NumbersFollowTheGrammarAndLimits)
{
    const NumberCase cases[] = {
        { "0", 0, 0, 1, 1 },
        { "-42,", 0, -42, 1, 3 },
        { "007", 0, 7, 1, 3 },
        { "9223372036854775807", 0, 9223372036854775807LL, 1, 19 },
        { "-9223372036854775808", 0, -9223372036854775807LL - 1, 1, 20 },
        { "9223372036854775808", -1, 0, 0, 0 },
        { "1.0", 0, 1, 0, 3 },
        { "1e3", 0, 1000, 0, 3 },
        { "-2.9", 0, -2, 0, 4 },
        { "1700000000123.7}", 0, 1700000000123LL, 0, 15 },
        { "1E+2", 0, 100, 0, 4 },
        { "9.2e18", 0, 9200000000000000000LL, 0, 6 },
        { "9.3e18", -1, 0, 0, 0 },
        { "-9.3e18", -1, 0, 0, 0 },
        { "1e999", -1, 0, 0, 0 },
        { "-", -1, 0, 0, 0 },
        { "1.", -1, 0, 0, 0 },
        { "1e", -1, 0, 0, 0 },
        { ".5", -1, 0, 0, 0 },
        { "+1", -1, 0, 0, 0 },
        { std::string(20, '9'), -1, 0, 0, 0 },
        { "0." + std::string(45, '0'), 0, 0, 0, 47 },
        { "0." + std::string(46, '0'), -1, 0, 0, 0 },
    };
    for (const auto& c : cases) {
        json_reader reader = { c.text.data(), c.text.data() + c.text.size() };
        int64_t value = -1;
        int isInteger = -1;
        int result = json_read_number(&reader, &value, &isInteger);
        EXPECT_EQ(result, c.result) << c.text;
        if (result == 0 && c.result == 0) {
            EXPECT_EQ(value, c.value) << c.text;
            EXPECT_EQ(isInteger, c.isInteger) << c.text;
            EXPECT_EQ(static_cast<size_t>(reader.position - c.text.data()), c.consumed) << c.text;
        }
    }
}

struct StringCase {
    std::string text;
    size_t size;
    int result;
    std::string stored;
};

TEST(JsonReader, StringsDecodeEscapesAndCut)
{
    const StringCase cases[] = {
        { R"("plain")", 32, 0, "plain" },
        { R"("a\"b\\c\/d\b\f\n\r\t")", 32, 0, "a\"b\\c/d\b\f\n\r\t" },
        { R"("\u0041\u00e9\u20AC")", 32, 0, "A??" },
        { R"("ab\u0000cd")", 32, 0, "ab" },
        { "\"caf\xc3\xa9\"", 32, 0, "caf\xc3\xa9" },
        { R"("abcdefgh")", 4, 0, "abc" },
        { R"("abc)", 32, -1, "" },
        { "\"a\tb\"", 32, -1, "" },
        { R"("\x")", 32, -1, "" },
        { R"("\u12")", 32, -1, "" },
        { R"("\u12g4")", 32, -1, "" },
        { "abc", 32, -1, "" },
    };
    for (const auto& c : cases) {
        json_reader reader = { c.text.data(), c.text.data() + c.text.size() };
        char buffer[32] = "unchanged";
        int result = json_read_string(&reader, buffer, c.size);
        EXPECT_EQ(result, c.result) << c.text;
        if (result == 0) {
            EXPECT_EQ(std::string(buffer), c.stored) << c.text;
            EXPECT_EQ(reader.position, c.text.data() + c.text.size()) << c.text;
        }
    }
}

std::string nested(int depth, const std::string& inner)
{
    return std::string(static_cast<size_t>(depth), '[') + inner + std::string(static_cast<size_t>(depth), ']');
}

TEST(JsonReader, SkippingChecksShapeAndDepth)
{
    const std::pair<std::string, int> cases[] = {
        { nested(16, "1"), 0 },
        { nested(17, "1"), -1 },
        { nested(17, ""), 0 },
        { R"({"a":[true,false,null,{"b":-0.5e+3}],"c":"\u00e9"})", 0 },
        { R"( { } )", 0 },
        { R"([1,])", -1 },
        { R"({"a"})", -1 },
        { R"({1:2})", -1 },
        { "tru", -1 },
        { "nul", -1 },
        { "[1 2]", -1 },
        { "1e999", -1 },
        { "[", -1 },
        { "", -1 },
    };
    for (const auto& [text, expected] : cases) {
        json_reader reader = { text.data(), text.data() + text.size() };
        EXPECT_EQ(json_skip_value(&reader, 0), expected) << text;
    }
}

TEST(TextBuffer, JsonStringsEscapeOnlyWhatJsonNeeds)
{
    const std::pair<std::string, std::string> cases[] = {
        { "tab\there", R"("tab\there")" },
        { "\f\x7f\b\x01", R"("\u000c\u007f\u0008\u0001")" },
        { "q\"b\\s/", R"("q\"b\\s/")" },
        { "line\r\n", R"("line\r\n")" },
        { "\xe9", "\"\xe9\"" },
        { "", R"("")" },
    };
    for (const auto& [input, expected] : cases) {
        text_buffer text = {};
        text_append_json_string(&text, input.c_str());
        EXPECT_EQ(std::string(text.data, text.length), expected);
        text_free(&text);
    }
}

TEST(TextBuffer, GrowsByDoublingAndFormatsLongTexts)
{
    text_buffer text = {};
    text_append(&text, "x");
    EXPECT_EQ(text.capacity, 256u);
    std::string longer(600, 'y');
    text_appendf(&text, "%s-%d", longer.c_str(), 7);
    EXPECT_EQ(text.capacity, 1024u);
    EXPECT_EQ(std::string(text.data), "x" + longer + "-7");
    EXPECT_EQ(text.length, strlen(text.data));
    text_free(&text);
}

}
