#include "Platform/Testing/PeerProgram.h"
#include "Platform/Text/ControlCharacters.h"
#include "Platform/Text/LocalizedSort.h"
#include "Platform/Text/ShellWord.h"
#include "Platform/Text/Text.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace qm;

TEST(Text, FinderOrderIsCaseInsensitiveNumericAndTotal)
{
    std::vector<std::string> names { "vm 10", "VM 2", "alpha", "Ébène", "Zeta", "vm 2", "ebene", "beta" };
    std::sort(names.begin(), names.end(), Text::localizedStandardLess);
    EXPECT_EQ(names, (std::vector<std::string> { "alpha", "beta", "ebene", "Ébène", "vm 2", "VM 2", "vm 10", "Zeta" }));
    EXPECT_EQ(Text::localizedStandardCompare("same", "same"), 0);
    EXPECT_NE(Text::localizedStandardCompare("Same", "same"), 0);
}

TEST(Text, SortKeysOrderEveryPairAsTheComparisonDoes)
{
    // Case, accents, composed and decomposed forms, numbers and their leading zeros, prefixes,
    // punctuation, scripts, an empty name, invalid UTF-8 and names longer than a short key.
    std::vector<std::string> names { "vm 10", "VM 2", "vm 2", "vm 02", "vm 2a", "vm", "vm ", "vm-2", "vm_2", "Ébène",
        "ebene", "Ebene",
        "e\xCC\x81"
        "bene",
        "\xC3\xA9"
        "bene",
        "", "\xFF\xFE", "\xEF\xBF\xBD", "Straße", "strasse", "日本語", "Ωmega", "omega", "a\tb",
        std::string(300, 'x') + "1", std::string(300, 'x') + "01", std::string(300, 'X'), "Ubuntu Server 9",
        "Ubuntu Server 10", "ubuntu server 10" };
    for (const auto& a : names)
        for (const auto& b : names) {
            int byKeys = Text::localizedStandardSortKey(a).compare(Text::localizedStandardSortKey(b));
            int compared = Text::localizedStandardCompare(a, b);
            EXPECT_EQ(byKeys < 0, compared < 0) << a << " | " << b;
            EXPECT_EQ(byKeys == 0, compared == 0) << a << " | " << b;
        }

    // Items with the same name keep their order.
    std::vector<std::pair<std::string, int>> items;
    for (size_t i = 0; i < names.size(); ++i)
        items.emplace_back(names[i], int(i));
    items.emplace_back("vm 2", -1);
    items.emplace_back("VM 2", -2);
    auto expected = items;
    std::stable_sort(expected.begin(), expected.end(),
        [](const auto& a, const auto& b) { return Text::localizedStandardLess(a.first, b.first); });
    auto unsorted = items;
    Text::sortLocalizedStandard(items, [](const auto& item) -> const std::string& { return item.first; });
    EXPECT_EQ(items, expected);

    // Kept keys give the same order, sort after sort, also once they have been trimmed.
    Text::LocalizedSortKeys keys;
    for (int round = 0; round < 3; ++round) {
        items = unsorted;
        Text::sortLocalizedStandard(
            items, [](const auto& item) -> const std::string& { return item.first; }, keys);
        EXPECT_EQ(items, expected) << round;
        std::vector<std::string> many;
        for (int i = 0; i < 200; ++i)
            many.push_back("name " + std::to_string(200 - i));
        Text::sortLocalizedStandard(
            many, [](const std::string& name) -> const std::string& { return name; }, keys);
        EXPECT_EQ(many.front(), "name 1");
    }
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

TEST(Text, TrimsTheBlanksAFormatNames)
{
    EXPECT_EQ(Text::trimmed(" \tkey = value\t\r", Text::spacesAndTabs), "key = value\t\r");
    EXPECT_EQ(Text::trimmed("\v\f key\r\n", Text::asciiWhitespace), "key");
    EXPECT_EQ(Text::trimmed(" \t ", Text::spacesAndTabs), "");
    // Tabs and space separators go; line breaks and bytes that aren't UTF-8 stay.
    EXPECT_EQ(Text::trimmedWhere("\t\xC2\xA0\xE3\x80\x80name\xE2\x80\xAF\n", Text::isBlank), "name\xE2\x80\xAF\n");
    EXPECT_EQ(Text::trimmedWhere(" \xFF name \xC2", Text::isBlank), "\xFF name \xC2");
    EXPECT_EQ(Text::trimmedWhere(" \t", Text::isBlank), "");
}

TEST(UnicodeText, ChecksAndRepairsUTF8)
{
    struct Case {
        std::string bytes;
        std::string repaired;
    } cases[] = {
        { "plain \xC3\xA9\xF0\x9F\x98\x80", "plain \xC3\xA9\xF0\x9F\x98\x80" },
        { "Bad\xff\xc0name", "Bad\uFFFD\uFFFDname" },
        // Overlong forms and surrogates are refused a byte at a time, as they can't begin anything.
        { "\xC0\xAF", "\uFFFD\uFFFD" },
        { "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD" },
        { "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD" },
        // A sequence cut short is one replacement, whatever follows.
        { "\xE2\x82"
          "x",
            "\uFFFDx" },
        { "end\xF0\x9F\x98", "end\uFFFD" },
    };
    for (const auto& test : cases) {
        EXPECT_EQ(UnicodeText::repairedUTF8(test.bytes), test.repaired) << test.bytes;
        EXPECT_EQ(UnicodeText::isValidUTF8(test.bytes), test.bytes == test.repaired) << test.bytes;
        EXPECT_TRUE(UnicodeText::isValidUTF8(UnicodeText::repairedUTF8(test.bytes)));
    }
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

// dash reads each quoted word back as it was; words of the safe characters stay bare.
TEST(Text, ShellQuotedWordsSurviveDash)
{
    const std::vector<std::string> words { "", "o'neil x", "~/keys/my key", "Zoë 日本", "*", "$HOME", "a\nb", "'",
        "plain/path_1.2-3@host:22=+,%" };
    EXPECT_EQ(Text::shellQuoted("plain/path_1.2-3@host:22=+,%"), "plain/path_1.2-3@host:22=+,%");
    EXPECT_EQ(Text::shellQuoted("o'neil x"), "'o'\\''neil x'");
    EXPECT_EQ(Text::shellQuoted(""), "''");
    if (::access("/bin/sh", X_OK) != 0)
        GTEST_SKIP() << "no /bin/sh";
    std::string command = "printf '%s\\n'";
    for (const auto& word : words)
        command += " " + Text::shellQuoted(word);
    auto ran = PeerProgram::output({ "/bin/sh", "-c", command });
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->status, 0);
    std::string expected;
    for (const auto& word : words)
        expected += word + "\n";
    EXPECT_EQ(ran->text, expected);
}

TEST(Text, ControlCharactersLeaveOutsideText)
{
    EXPECT_EQ(Text::withoutControlCharacters("OpenSSH\x1B[31m 9.2\x07\r\n\x7F"), "OpenSSH[31m 9.2");
    // C1 controls go; the letters of the same block's neighbours stay.
    EXPECT_EQ(Text::withoutControlCharacters("a\xC2\x85"
                                             "b\xC2\x9B"
                                             "c\xC2\xA0"
                                             "d\xC3\xA9"),
        "abc\xC2\xA0"
        "d\xC3\xA9");
    EXPECT_EQ(Text::withoutControlCharacters("Zoë 日本"), "Zoë 日本");
    EXPECT_EQ(Text::withoutControlCharacters("Server\tX"), "Server\tX");
}
