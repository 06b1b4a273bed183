/*
 * Checks the tag functions on small in-memory configurations: how lists are cleaned and compared,
 * how a tag finds its colour, and how the tags of several VMs are summed up. The helper writes
 * tags and colours straight into a configuration's fields, so a test can start with a colour
 * stored under a spelling that differs from the tag's. The colour test is one running story, in
 * which each step relies on the tags and colours that the steps before it left.
 */
#include "QuillmoorKit/Library/Tags.h"

#include <gtest/gtest.h>

using namespace qm;
using Strings = std::vector<std::string>;

namespace {

VMConfig withTags(Strings tags, std::map<std::string, TagColor> colors = {})
{
    auto spec = VMSpec::defaults(GuestOS::linux, CPUArch::arm64);
    VMConfig config(UUID::random(), spec, std::nullopt);
    config.tags = std::move(tags);
    config.appearance.tagColors = std::move(colors);
    return config;
}

}

TEST(Tags, NormalizedAndParsed)
{
    // The blank entry between two commas and the empty one after the last are dropped, and WORK
    // gives way to the earlier Work, while the space inside "two words" stays.
    EXPECT_EQ(Tags::parse(" Work , ,home,WORK, two words ,"), (Strings { "Work", "home", "two words" }));
    EXPECT_EQ(Tags::normalized({ std::string(50, 'x'), "   " }), (Strings { std::string(40, 'x') }));
    auto long1 = std::string(40, 'a') + "1", long2 = std::string(40, 'a') + "2";
    // Cut first: tags that differ only past the limit are the same tag.
    EXPECT_EQ(Tags::normalized({ long1, long2, std::string(40, 'A') }), (Strings { std::string(40, 'a') }));
    // Each round adds an "e" and a two-byte combining accent, three bytes that count as one
    // character. The limit of 40 thus keeps 120 bytes, where a limit in code points would keep 60.
    std::string accented;
    for (int i = 0; i < 45; ++i)
        accented += "e\u0301";
    EXPECT_EQ(Tags::normalized({ accented }).front().size(), 40u * 3);
    // Plain ASCII and the rest are cut, trimmed and told apart alike.
    struct Case {
        Strings tags, normalized;
    };
    // In the first row 39 letters, a space and "c" make 41 characters; trimming comes before the
    // cut, so the space left at the end stays. The third row shows that case is ignored but
    // accents are not.
    const std::vector<Case> cases {
        { { std::string(39, 'b') + " c" }, { std::string(39, 'b') + " " } },
        { { "\tTabbed\n", "tabbed", "\u00a0Work\u00a0", "work" }, { "Tabbed", "Work" } },
        { { "\u00c4rger", "\u00e4rger", "ARGER", "arger" }, { "\u00c4rger", "ARGER" } },
        { { "\x1f", "a\x7f", "A\x7f" }, { "\x1f", "a\x7f" } },
        { { "~!@", "Z-z", "z-Z" }, { "~!@", "Z-z" } },
    };
    for (const auto& test : cases)
        EXPECT_EQ(Tags::normalized(test.tags), test.normalized) << test.tags.front();
    EXPECT_TRUE(Tags::containsIgnoringCase({ "Work" }, "wORK"));
    EXPECT_FALSE(Tags::containsIgnoringCase({ "Work" }, "Wor"));
}

TEST(Tags, Colours)
{
    // The blue is stored under "work" while the tag is "Work", so only the lookup that ignores
    // case finds it.
    auto config = withTags({ "Work", "Home" }, { { "work", TagColor::blue }, { "Home", TagColor::red } });
    EXPECT_EQ(colorForTag(config, "WORK"), TagColor::blue);
    EXPECT_EQ(primaryTagColor(config), TagColor::blue);
    config.appearance.tagColors["Work"] = TagColor::green;
    EXPECT_EQ(colorForTag(config, "Work"), TagColor::green);

    // Both "work" and "Work" hold a colour by now. If either key stayed, the next lookup would
    // still find it.
    setTagColor(config, std::nullopt, "WORK");
    EXPECT_EQ(colorForTag(config, "Work"), std::nullopt);
    EXPECT_EQ(primaryTagColor(config), TagColor::red);
    setTagColor(config, TagColor::purple, "wOrK");
    EXPECT_EQ(config.appearance.tagColors.at("Work"), TagColor::purple);
    setTagColor(config, TagColor::gray, "Absent");
    EXPECT_FALSE(config.appearance.tagColors.contains("Absent"));

    // Work keeps its colour through the new spelling, while Home's goes with the tag.
    setTags(config, { "WORK", "Other" });
    EXPECT_EQ(config.tags, (Strings { "WORK", "Other" }));
    EXPECT_EQ(colorForTag(config, "WORK"), TagColor::purple);
    EXPECT_FALSE(config.appearance.tagColors.contains("Home"));
}

TEST(Tags, Summarize)
{
    // The colour that more VMs use wins: work has one blue and two reds, so red. Even and tie have
    // one VM for each colour, and the colour listed first is expected.
    std::vector<VMConfig> configs { withTags({ "work", "Lab" }, { { "work", TagColor::blue } }),
        withTags({ "Work" }, { { "Work", TagColor::red } }), withTags({ "WORK", "lab" }, { { "WORK", TagColor::red } }),
        withTags({ "Even" }, { { "Even", TagColor::blue } }), withTags({ "even" }, { { "even", TagColor::red } }),
        withTags({ "tie" }, { { "tie", TagColor::green } }), withTags({ "Tie" }, { { "Tie", TagColor::orange } }) };
    auto summaries = Tags::summarize(configs);
    std::vector<TagSummary> expected { { "Even", TagColor::blue, 2 }, { "Lab", std::nullopt, 2 },
        { "tie", TagColor::green, 2 }, { "work", TagColor::red, 3 } };
    EXPECT_EQ(summaries, expected);
    EXPECT_EQ(summaries.back().id(), "work");
}
