#include "Platform/Core/FileIO.h"
#include "Platform/Testing/PeerProgram.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Provisioning/RestoreImageCatalog.h"

#include <gtest/gtest.h>

using namespace qm;

namespace {

RestoreImage image(std::string version, std::string build, std::optional<int64_t> size = {})
{
    return { *OSVersion::parse(version), std::move(build), "https://updates.example.com/" + version + ".ipsw", size,
        size ? std::optional<std::string>("2024-09-16") : std::nullopt };
}

std::vector<std::string> builds(const std::vector<RestoreImage>& images)
{
    std::vector<std::string> out;
    for (const auto& i : images)
        out.push_back(i.build);
    return out;
}

// A feed shaped like Apple's, written by Python's plistlib in either of Apple's encodings.
const char* feedScript = R"(
import plistlib, sys
def restore(url, version, build):
    return {"Restore": {"FirmwareURL": url, "ProductVersion": version, "BuildVersion": build, "Other": 1}}
feed = {
    "MobileDeviceSoftwareVersionsByVersion": {"1": {"MobileDeviceSoftwareVersions": {
        "VirtualMac2,1": {"24A335": restore("https://x.example/15.0.ipsw", "15.0", "24A335"),
                          "24B83": {"Unknown": {"Deeper": [restore("https://x.example/15.1.ipsw", "15.1", "24B83")]}},
                          "bad": restore("http://x.example/14.ipsw", "14.0", "23A344"),
                          "worse": restore("https://x.example/x.ipsw", "fifteen", "24Z1")},
        "iPhone1,1": {"1A": restore("https://x.example/phone.ipsw", "1.0", "1A")}}}},
    "Restore": {"FirmwareURL": "https://x.example/root.ipsw", "ProductVersion": "99.0", "BuildVersion": "99A1"},
}
fmt = plistlib.FMT_BINARY if sys.argv[1] == "binary" else plistlib.FMT_XML
sys.stdout.buffer.write(plistlib.dumps(feed, fmt=fmt))
)";

}

TEST(RestoreImageCatalog, SortMergeAndLatestPerMajor)
{
    std::vector<RestoreImage> list { image("14.6", "23G80"), image("15.0", "24A335"), image("15.0", "24A335a"),
        image("9", "9A"), image("10", "10A"), image("15.0.0", "24A335") };
    RestoreImage::sortNewestFirst(list);
    EXPECT_EQ(builds(list), (std::vector<std::string> { "24A335a", "24A335", "24A335", "23G80", "10A", "9A" }));

    std::vector<RestoreImage> builtIn { image("15.0", "24A335", 15000), image("14.6", "23G80", 14000) };
    RestoreImage fromFeed = image("15.0.0", "24A335");
    fromFeed.url = "https://feed.example/new.ipsw";
    auto merged = RestoreImageCatalog::merged({ fromFeed, image("15.1", "24B83") }, builtIn);
    ASSERT_EQ(builds(merged), (std::vector<std::string> { "24B83", "24A335", "23G80" }));
    EXPECT_EQ(merged[0].sizeBytes, std::nullopt);
    EXPECT_EQ(merged[1].url, "https://feed.example/new.ipsw");
    EXPECT_EQ(merged[1].sizeBytes, 15000);
    EXPECT_EQ(merged[1].releaseDate, "2024-09-16");
    EXPECT_EQ(builds(RestoreImageCatalog::merged({}, builtIn)), (std::vector<std::string> { "24A335", "23G80" }));

    EXPECT_EQ(builds(RestoreImageCatalog::latestPerMajor(merged)), (std::vector<std::string> { "24B83", "23G80" }));
}

TEST(RestoreImageCatalog, TitlesNamesAndHostCompatibility)
{
    EXPECT_EQ(image("15.1", "b").title(), "macOS 15.1");
    EXPECT_EQ(image("26", "b").marketingName(), "Tahoe");
    EXPECT_EQ(image("12.7.6", "b").marketingName(), "Monterey");
    EXPECT_EQ(image("16", "b").marketingName(), std::nullopt);
    EXPECT_EQ(compatibility(image("16", "b"), OSVersion(15, 7, 0)), RestoreImageCompatibility::needsNewerHost);
    EXPECT_EQ(compatibility(image("15.7", "b"), OSVersion(15, 0, 0)), RestoreImageCompatibility::supported);
    EXPECT_EQ(compatibility(image("1", "b"), OSVersion()), RestoreImageCompatibility::needsNewerHost);
}

TEST(RestoreImageCatalog, BuiltInListDecodesStrictly)
{
    auto catalog = RestoreImageCatalog::decode(R"({"schemaVersion": 1, "images": [
        {"version": "15.0", "build": "24A335", "url": "https://x.example/a.ipsw", "sizeBytes": 5, "releaseDate": null}]})");
    EXPECT_EQ(catalog.images[0].sizeBytes, 5);
    EXPECT_EQ(RestoreImageCatalog::decode(JsonCoding::compact(catalog.toJson())), catalog);
    EXPECT_THROW(RestoreImageCatalog::decode(R"({"schemaVersion": 1, "images": [
        {"version": 15, "build": "b", "url": "https://x.example/a.ipsw"}]})"),
        Error);
    try {
        RestoreImageCatalog::decode(R"({"schemaVersion": 1, "images": [
            {"version": "abc", "build": "b", "url": "https://x.example/a.ipsw"}]})");
        FAIL();
    } catch (const Error& error) {
        EXPECT_EQ(error.text(), "Bad version abc");
    }
    EXPECT_NO_THROW(RestoreImageCatalog::loadBundled());
}

TEST(AppleRestoreFeed, ReadsXMLAndBinaryFeedsAlike)
{
    EXPECT_EQ(
        AppleRestoreFeed::feedURL(), "https://mesu.apple.com/assets/macos/com_apple_macOSIPSW/com_apple_macOSIPSW.xml");
    EXPECT_THROW(AppleRestoreFeed::parse("not a plist"), PropertyListError);
    EXPECT_THROW(AppleRestoreFeed::parse(""), PropertyListError);
    if (!PeerProgram::exists("python3"))
        GTEST_SKIP() << "python3 is not installed";
    std::vector<std::vector<RestoreImage>> results;
    for (const char* format : { "xml", "binary" }) {
        auto feed = PeerProgram::run({ "python3", "-c", feedScript, format });
        ASSERT_TRUE(feed && feed->status == 0) << (feed ? feed->output : "");
        results.push_back(AppleRestoreFeed::parse(feed->output));
    }
    EXPECT_EQ(results[0], results[1]);
    ASSERT_EQ(builds(results[0]), (std::vector<std::string> { "24B83", "24A335" }));
    EXPECT_EQ(results[0][0].url, "https://x.example/15.1.ipsw");
    EXPECT_EQ(results[0][0].sizeBytes, std::nullopt);
}
