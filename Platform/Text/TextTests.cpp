#include "Platform/Text/Text.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace qm;

TEST(Text, FinderOrderIsCaseInsensitiveNumericAndTotal)
{
    std::vector<std::string> names { "vm 10", "VM 2", "alpha", "Ébène", "Zeta", "vm 2", "ebene", "beta" };
    std::sort(names.begin(), names.end(), Text::localizedStandardLess);
    EXPECT_EQ(names, (std::vector<std::string> { "alpha", "beta", "ebene", "Ébène", "vm 2", "VM 2", "vm 10", "Zeta" }));
    EXPECT_EQ(Text::localizedStandardCompare("same", "same"), 0);
    EXPECT_NE(Text::localizedStandardCompare("Same", "same"), 0);
}

TEST(Text, FoldingMatchesPythonsCasefoldAndMarkRemoval)
{
    // Python: unicodedata.normalize('NFC', ''.join(c for c in unicodedata.normalize('NFD', s.casefold())
    //         if unicodedata.category(c) != 'Mn'))
    EXPECT_EQ(Text::caseAndDiacriticFolded("Straße Café ÅNGSTRÖM"), "strasse cafe angstrom");
    EXPECT_TRUE(Text::containsIgnoringCaseAndDiacritics("Ubuntu Café Server", "cafe"));
    EXPECT_TRUE(Text::containsIgnoringCaseAndDiacritics("Ubuntu Cafe\xCC\x81 Server", "CAFÉ"));
    EXPECT_FALSE(Text::containsIgnoringCase("Ubuntu Café", "cafe"));
    EXPECT_TRUE(Text::containsIgnoringCase("Ubuntu Café", "CAFÉ"));
    EXPECT_TRUE(Text::equalIgnoringCase("STRASSE", "straße"));
    EXPECT_EQ(Text::lowercased("ÀB"), "àb");
    EXPECT_EQ(Text::uppercased("àb"), "ÀB");
}

TEST(Text, GraphemesWhitespaceAndNormalForms)
{
    std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"; // one cluster
    std::string decomposedE = "e\xCC\x81";
    EXPECT_EQ(Text::graphemeCount(family + decomposedE + "x"), 3u);
    EXPECT_EQ(Text::truncatedToGraphemes(family + decomposedE + "xyz", 2), family + decomposedE);
    EXPECT_EQ(Text::truncatedToGraphemes("abc", 10), "abc");
    EXPECT_EQ(Text::truncatedToGraphemes("abc", 0), "");
    EXPECT_EQ(Text::nfc(decomposedE), "\xC3\xA9");
    EXPECT_EQ(Text::nfd("\xC3\xA9"), decomposedE);
    EXPECT_EQ(Text::trimmed("\xE2\x80\x83 hello world\n\xC2\xA0"), "hello world");
    EXPECT_EQ(
        Text::splitOnWhitespace(" one\xE3\x80\x80two\tthree\n"), (std::vector<std::string> { "one", "two", "three" }));
    EXPECT_TRUE(Text::splitOnWhitespace(" \n ").empty());
}

TEST(Text, AbbreviatedDateAndShortTimeFollowTheLocale)
{
    setenv("TZ", "UTC", 1);
    tzset();
    // 2026-12-17 05:34 UTC.
    auto date = std::chrono::system_clock::time_point(std::chrono::seconds(1797485640));
    auto text = Text::abbreviatedDateShortTime(date, "en_US");
    // ICU separates the time from "AM" with a narrow no-break space in newer data.
    EXPECT_TRUE(text == "Dec 17, 2026, 5:34 AM" || text == "Dec 17, 2026, 5:34\u202fAM") << text;
}
