#include "Platform/Testing/CommaDecimalLocale.h"
#include "QuillmoorKit/Control/ExactValue.h"

#include <gtest/gtest.h>

using namespace qm;
using Kind = ExactValue::Kind;

TEST(ExactValue, Parse)
{
    struct Row {
        const char* text;
        Kind kind;
        std::optional<int64_t> expected;
    };
    const Row rows[] = {
        { "8", Kind::memory, 8192 },
        { "8g", Kind::memory, 8192 },
        { "8 GB", Kind::memory, 8192 },
        { "8GiB", Kind::memory, 8192 },
        { " 8 gb\n", Kind::memory, 8192 },
        { "8\t gb", Kind::memory, 8192 },
        { "8192mb", Kind::memory, 8192 },
        { "1t", Kind::memory, 1'048'576 },
        { "2t", Kind::memory, 1'048'576 },
        { "8,5", Kind::memory, 8704 },
        { "8.5", Kind::memory, 8704 },
        { "8.3", Kind::memory, 8704 },
        { "8.2", Kind::memory, 8192 },
        { "0.25", Kind::memory, 512 },
        { "0.1", Kind::memory, 512 },
        { "768mb", Kind::memory, 1024 },
        { "700mb", Kind::memory, 512 },
        { ".5", Kind::memory, 512 },
        { "5.", Kind::memory, 5120 },
        { "1,000", Kind::memory, 1024 },
        { "1.000,5", Kind::memory, std::nullopt },
        { "8\ngb", Kind::memory, std::nullopt },
        { "4", Kind::cores, 4 },
        { "4.5", Kind::cores, 5 },
        { "0.4", Kind::cores, 1 },
        { "600", Kind::cores, 512 },
        { "4g", Kind::cores, std::nullopt },
        { "64", Kind::disk, 64 },
        { "1.5", Kind::disk, 2 },
        { "500mb", Kind::disk, 1 },
        { "400mb", Kind::disk, 1 },
        { "2.5tb", Kind::disk, 2500 },
        { "1tib", Kind::disk, 1000 },
        { "100t", Kind::disk, 65'536 },
        // Amounts far past any bound are held, never wrapped.
        { "99999999999999999999999999999t", Kind::memory, 1'048'576 },
        { "99999999999999999999999999999", Kind::cores, 512 },
    };
    for (const Row& row : rows)
        EXPECT_EQ(ExactValue::parse(row.text, row.kind), row.expected) << "“" << row.text << "”";
    {
        // The application sets the user's locale; amounts read the same.
        CommaDecimalLocale comma;
        if (comma.isActive()) {
            for (const Row& row : rows)
                EXPECT_EQ(ExactValue::parse(row.text, row.kind), row.expected) << "“" << row.text << "”";
        }
    }

    for (const char* text : { "0", "0.0", "-4", "+4", "1e3", "", "   ", "gb", ".", "1.2.3", "8 g b", "4 cores", "1 000",
             "inf", "nan", "0x10" }) {
        for (Kind kind : { Kind::cores, Kind::memory, Kind::disk })
            EXPECT_EQ(ExactValue::parse(text, kind), std::nullopt) << "“" << text << "”";
    }
}

// A disk size below the size the disk has stays below it, rounded down, so that it reads as the
// smaller size it is; the tool sends what isn't whole GB in MB as well.
TEST(ExactValue, ADiskSizeBelowTheDisksOwnStaysBelow)
{
    struct Row {
        const char* text;
        std::optional<int64_t> underTwenty;
        std::optional<int64_t> partMB;
    };
    const Row rows[] = {
        { "19.5", 19, 19'500 },
        { "19.9994", 19, 19'999 },
        { "19.9999", 20, std::nullopt },
        { "19999mb", 19, 19'999 },
        { "0.3", 1, 300 },
        { "0.0001", 1, 1 },
        { "20", 20, std::nullopt },
        { "20.4", 20, 20'400 },
        { "20.5", 21, 20'500 },
        { "0.02t", 20, std::nullopt },
        { "100t", 65'536, std::nullopt },
        { "99999999999999999999999999999t", 65'536, std::nullopt },
        { "lots", std::nullopt, std::nullopt },
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ExactValue::parse(row.text, Kind::disk, 20), row.underTwenty) << "“" << row.text << "”";
        EXPECT_EQ(ExactValue::partDiskMB(row.text), row.partMB) << "“" << row.text << "”";
    }
    EXPECT_EQ(ExactValue::parse("19.5", Kind::disk), 20) << "a new disk's size rounds as before";
}

TEST(ExactValue, FormatStepAndLabel)
{
    EXPECT_EQ(ExactValue::format(8192, Kind::memory), "8");
    EXPECT_EQ(ExactValue::format(8704, Kind::memory), "8.5");
    EXPECT_EQ(ExactValue::format(700, Kind::memory), "0.5");
    EXPECT_EQ(ExactValue::format(200, Kind::memory), "0");
    EXPECT_EQ(ExactValue::format(1'048'576, Kind::memory), "1024");
    EXPECT_EQ(ExactValue::format(4, Kind::cores), "4");
    EXPECT_EQ(ExactValue::format(64, Kind::disk), "64");

    EXPECT_EQ(ExactValue::step(8192, 1, Kind::memory), 8704);
    EXPECT_EQ(ExactValue::step(512, -1, Kind::memory), 512);
    EXPECT_EQ(ExactValue::step(1000, 0, Kind::memory), 1024);
    EXPECT_EQ(ExactValue::step(512, 1, Kind::cores), 512);
    EXPECT_EQ(ExactValue::step(1, -5, Kind::disk), 1);
    EXPECT_EQ(ExactValue::step(INT64_MAX, INT64_MAX, Kind::disk), 65'536);
    EXPECT_EQ(ExactValue::step(INT64_MIN, INT64_MIN, Kind::memory), 512);

    EXPECT_EQ(ExactValue::unitLabel(Kind::memory), "GB");
    EXPECT_EQ(ExactValue::unitLabel(Kind::disk), "GB");
    EXPECT_EQ(ExactValue::unitLabel(Kind::cores), std::nullopt);
}
