#include "QuillmoorKit/Updates/Appcast.h"

#include <gtest/gtest.h>

using namespace qm;

namespace {

const char* sampleFeed = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
  <channel>
    <link>https://example.org/releases</link>
    <item>
      <title>Version 2.4</title>
      <link> https://example.org/2.4 </link>
      <enclosure url="https://example.org/q-2.4.deb" sparkle:version="240" sparkle:shortVersionString="2.4"
        length="1234" sparkle:edSignature="c2ln"/>
    </item>
    <item>
      <title>Element versions</title>
      <sparkle:version>230</sparkle:version>
      <sparkle:releaseNotesLink>https://example.org/notes</sparkle:releaseNotesLink>
      <enclosure url="https://example.org/q-2.3.deb" length="-4"/>
    </item>
    <item><title>No version</title><enclosure url="https://example.org/x.deb"/></item>
    <item><title>No enclosure</title></item>
    <item><enclosure url="https://example.org/y.deb" sparkle:version="1"/></item>
  </channel>
</rss>)";

}

TEST(Appcast, ReadsTheEnclosuresOfItemsWithAVersionAndWhereToReadAboutThem)
{
    auto items = Appcast::parse(sampleFeed);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0],
        (AppcastItem {
            "Version 2.4", "240", "2.4", "https://example.org/q-2.4.deb", 1234, "c2ln", "https://example.org/2.4" }));
    EXPECT_EQ(items[0].displayVersion(), "2.4");
    EXPECT_EQ(items[1].version, "230");
    EXPECT_EQ(items[1].length, std::nullopt);
    EXPECT_EQ(items[1].link, "https://example.org/notes");
    EXPECT_EQ(items[1].displayVersion(), "230");
    EXPECT_EQ(items[2].link, "https://example.org/releases");
    EXPECT_EQ(Appcast::newest(items, "235")->version, "240");
    EXPECT_EQ(Appcast::newest(items, "240"), std::nullopt);
}

TEST(Appcast, RefusesWhatIsNotAnRSSFeed)
{
    for (const char* text : { "", "<rss><channel><item>", "<html><body/></html>", "\xff\xfe<" })
        EXPECT_THROW(Appcast::parse(text), AppcastError) << text;
    EXPECT_TRUE(Appcast::parse("<rss><channel/></rss>").empty());
}

TEST(Appcast, VersionsCompareByTheirNumbersAndPreReleasesComeFirst)
{
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    const Case cases[] = {
        { "1.0", "1.0", 0 },
        { "1.10", "1.9", 1 },
        { "2", "10", -1 },
        { "1.0.1", "1.0", 1 },
        { "1.0", "1.0.0", -1 },
        { "1.0b2", "1.0", -1 },
        { "1.0b2", "1.0b10", -1 },
        { "1.0rc1", "1.0b9", 1 },
        { "007", "7", 0 },
        { "123456789012345678901234567890", "123456789012345678901234567889", 1 },
        { "", "0", -1 },
    };
    for (auto& c : cases) {
        EXPECT_EQ(Appcast::compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
        EXPECT_EQ(Appcast::compareVersions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
    }
}

TEST(Appcast, TheFeedsOwnSignatureCoversEveryByteBeforeItsComment)
{
    const std::string content = "<rss><channel></channel></rss>\n";
    const std::string signature(64, 's');
    const std::string encoded
        = "c3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzc3Nzcw==";
    auto block = [&](const std::string& fields) { return "<!-- sparkle-signatures:\n" + fields + "-->\n"; };
    const std::string good = "edSignature: " + encoded + "\nlength: " + std::to_string(content.size()) + "\n";
    const std::string feed = content + block(good);
    auto found = Appcast::signedContent(feed);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->content, content);
    EXPECT_EQ(found->signature, signature);

    const std::string refused[] = {
        content,
        content + block(good) + "<rss/>",
        content + "<!-- sparkle-signatures:\n" + good,
        content + block("edSignature: " + encoded + "\nlength: 3\n"),
        content + block("edSignature: c2ln\nlength: " + std::to_string(content.size()) + "\n"),
        content + block("edSignature: " + encoded + "!\nlength: " + std::to_string(content.size()) + "\n"),
        content + block(good + "length: 1\n"),
        content + block(good + "extra: 1\n"),
        content + block("length: " + std::to_string(content.size()) + "\n"),
        content + block("edSignature: " + encoded + "\nlength: +" + std::to_string(content.size()) + "\n"),
    };
    for (const auto& feed : refused)
        EXPECT_FALSE(Appcast::signedContent(feed)) << feed;
}

TEST(Appcast, ControlCharactersOfTheFeedNeverReachTheVersionShown)
{
    auto items = Appcast::parse("<rss><channel><item><title>Quillmoor\x1B[2J 9.9</title><enclosure url=\"https://e/x\" "
                                "sparkle:version=\"9.9\x07\" sparkle:shortVersionString=\"9&#x1b;.9&#x9b;\"/>"
                                "</item></channel></rss>");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].title, "Quillmoor[2J 9.9");
    EXPECT_EQ(items[0].version, "9.9");
    EXPECT_EQ(items[0].shortVersionString, "9.9");
}
