#include "QuillmoorKit/Updates/TarnwellUpdateFeed.h"

#include <gtest/gtest.h>

using namespace qm;

namespace {

// 32 bytes.
const std::string key = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
const std::string base = "https://updates.example.org/updates/";

Json info(Json feed, Json publicKey)
{
    auto dictionary = Json::object();
    if (!feed.is_null())
        dictionary[TarnwellUpdateFeed::feedURLKey] = feed;
    if (!publicKey.is_null())
        dictionary[TarnwellUpdateFeed::publicKeyKey] = publicKey;
    return dictionary;
}

}

TEST(TarnwellUpdateFeed, AppcastLinksAreMadeOnlyForPlainLowerCaseIdentifiers)
{
    EXPECT_EQ(TarnwellUpdateFeed::appcastURL("quillmoor", base), base + "quillmoor/appcast.xml");
    EXPECT_EQ(TarnwellUpdateFeed::appcastURL("app-2", base), base + "app-2/appcast.xml");
    for (const char* id : { "Quillmoor", "-quillmoor", "my_app", "", "a/b", "é" })
        EXPECT_EQ(TarnwellUpdateFeed::appcastURL(id, base), std::nullopt) << id;
    EXPECT_EQ(TarnwellUpdateFeed::appcastURL("quillmoor", std::nullopt), std::nullopt);
}

TEST(TarnwellUpdateFeed, TheBaseAndTheFrameworkValuesAreSettingsWithNoBuiltInValue)
{
    MemoryPreferences preferences;
    EXPECT_EQ(TarnwellUpdateFeed::defaultBaseURL(preferences), std::nullopt);
    EXPECT_EQ(TarnwellUpdateFeed::infoDictionary(preferences), Json::object());
    preferences.setValue(TarnwellUpdateFeed::baseURLSetting, "https://updates.example.org/updates");
    preferences.setValue(TarnwellUpdateFeed::publicKeySetting, key);
    EXPECT_EQ(TarnwellUpdateFeed::defaultBaseURL(preferences), base);
    EXPECT_EQ(TarnwellUpdateFeed::infoDictionary(preferences), info(nullptr, key));
}

TEST(TarnwellUpdateFeed, TheLaunchChecksSayWhyUpdatesAreOff)
{
    const std::string noFeed = "No SUFeedURL in Info.plist and no feed URL passed to start(feedURL:).";
    const std::string noKey = "No SUPublicEDKey in Info.plist.";
    const std::string placeholder = "SUPublicEDKey is a placeholder or not a base64 ed25519 public key.";
    const std::string feed = "https://updates.example.org/updates/quillmoor/appcast.xml";
    struct Case {
        const char* name;
        Json info;
        std::optional<std::string> feedURL;
        UpdaterSetup expected;
    };
    const Case cases[] = {
        { "ready", info(nullptr, key), feed, UpdaterSetup::ready(feed) },
        { "capital scheme", info(nullptr, key), "HTTPS://example.org/a.xml",
            UpdaterSetup::ready("HTTPS://example.org/a.xml") },
        { "http", info(nullptr, key), "http://example.org/a.xml",
            UpdaterSetup::disabled("Feed URL must be https: http://example.org/a.xml") },
        { "no host", info(nullptr, key), "https:///a.xml",
            UpdaterSetup::disabled("Feed URL must be https: https:///a.xml") },
        { "nothing", info(nullptr, key), std::nullopt, UpdaterSetup::disabled(noFeed) },
        { "blank feed value", info("   ", key), std::nullopt, UpdaterSetup::disabled(noFeed) },
        { "feed value not a string", info(7, key), std::nullopt, UpdaterSetup::disabled(noFeed) },
        { "trimmed feed value", info(" " + feed + "\n", key), std::nullopt, UpdaterSetup::ready(feed) },
        { "passed feed wins", info("http://other.example.org/x", key), feed, UpdaterSetup::ready(feed) },
        { "no key", info(nullptr, nullptr), feed, UpdaterSetup::disabled(noKey) },
        { "key a number", info(nullptr, 42), feed, UpdaterSetup::disabled(noKey) },
        { "placeholder", info(nullptr, "$(SPARKLE_PUBLIC_KEY)"), feed, UpdaterSetup::disabled(placeholder) },
        { "31 bytes", info(nullptr, "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHUQ=="), feed,
            UpdaterSetup::disabled(placeholder) },
        { "33 bytes", info(nullptr, "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURoA"), feed,
            UpdaterSetup::disabled(placeholder) },
        { "line break inside", info(nullptr, key.substr(0, 20) + "\n" + key.substr(20)), feed,
            UpdaterSetup::disabled(placeholder) },
        { "surrounding space", info(nullptr, "  " + key + "\n"), feed, UpdaterSetup::ready(feed) },
        { "both wrong", info(nullptr, "x"), "http://example.org/a.xml",
            UpdaterSetup::disabled("Feed URL must be https: http://example.org/a.xml") },
    };
    for (auto& c : cases)
        EXPECT_EQ(TarnwellUpdateFeed::setup(c.info, c.feedURL), c.expected) << c.name;
}
