#include "QuillmoorKit/Configuration/DecodingError.h"
#include "QuillmoorKit/Configuration/JSONValue.h"

#include <cmath>
#include <gtest/gtest.h>

namespace qm {
namespace {

    JSONValue read(std::string_view text)
    {
        return JSONValue::fromJson(JsonCoding::parse(text));
    }

    TEST(JSONValue, AttemptOrderPicksTheCase)
    {
        EXPECT_EQ(read("true"), JSONValue(true));
        EXPECT_EQ(read("1"), JSONValue(int64_t(1)));
        EXPECT_NE(read("1"), JSONValue(1.0));
        EXPECT_EQ(read("1.5"), JSONValue(1.5));
        EXPECT_EQ(read("9223372036854775807"), JSONValue(INT64_MAX));
        EXPECT_EQ(read("-9223372036854775808"), JSONValue(INT64_MIN));
        ASSERT_NE(read("9223372036854775808").asDouble(), nullptr);
        EXPECT_EQ(*read("9223372036854775808").asDouble(), 9223372036854775808.0);
        EXPECT_EQ(read("null"), JSONValue());
        EXPECT_EQ(read("[]"), JSONValue(JSONValue::Array {}));
        EXPECT_EQ(read("{}"), JSONValue(JSONValue::Object {}));
        EXPECT_NE(read("[]"), read("{}"));
        EXPECT_NE(read("[]"), JSONValue());
        EXPECT_NE(read("{}"), JSONValue());
        // Nested values keep every case, and write back to the same JSON.
        Json nested = JsonCoding::parse(R"({"a":[1,true,null,"x",2.5,{"b":[]}]})");
        EXPECT_EQ(JSONValue::fromJson(nested).toJson(), nested);
    }

    TEST(JSONValue, Accessors)
    {
        struct Case {
            JSONValue value;
            std::optional<int64_t> intValue;
        } cases[] = {
            { JSONValue(int64_t(7)), 7 },
            { JSONValue(2.0), 2 },
            { JSONValue(-0.0), 0 },
            { JSONValue(2.5), std::nullopt },
            { JSONValue(1e300), std::nullopt },
            { JSONValue(9223372036854775808.0), std::nullopt },
            { JSONValue(-9223372036854775808.0), INT64_MIN },
            { JSONValue(std::nan("")), std::nullopt },
            { JSONValue(INFINITY), std::nullopt },
            { JSONValue("7"), std::nullopt },
            { JSONValue(true), std::nullopt },
        };
        for (const Case& c : cases)
            EXPECT_EQ(c.value.intValue(), c.intValue) << c.value.toJson().dump();
        EXPECT_EQ(JSONValue(int64_t(1)).boolValue(), std::nullopt);
        EXPECT_EQ(JSONValue(true).stringValue(), std::nullopt);
        EXPECT_EQ(JSONValue("a").stringValue(), "a");
        EXPECT_EQ(JSONValue(1).objectValue(), std::nullopt);
    }

    TEST(JSONValue, EqualityAndHash)
    {
        JSONValue ab = JSONValue::Object { { "a", 1 }, { "b", 2 } };
        JSONValue ba = read(R"({"b":2,"a":1})");
        EXPECT_EQ(ab, ba);
        EXPECT_EQ(ab.hash(), ba.hash());
        EXPECT_NE(JSONValue(JSONValue::Array { 1, 2 }), JSONValue(JSONValue::Array { 2, 1 }));
        JSONValue nan(std::nan(""));
        EXPECT_NE(nan, nan);
        EXPECT_EQ(JSONValue(0.0), JSONValue(-0.0));
        EXPECT_EQ(JSONValue(0.0).hash(), JSONValue(-0.0).hash());
        EXPECT_NE(JSONValue(true), JSONValue(1));
        // Member values matter, not only keys.
        EXPECT_NE(ab, JSONValue(JSONValue::Object { { "a", 1 }, { "b", 3 } }));
    }

    TEST(AnyCodingKey, OnlyFromText)
    {
        EXPECT_EQ(AnyCodingKey::fromInt(3), std::nullopt);
        EXPECT_EQ(AnyCodingKey::fromString("x").stringValue, "x");
        EXPECT_EQ(AnyCodingKey::fromString("x").intValue(), std::nullopt);
    }

}
}
