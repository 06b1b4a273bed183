/*
 * Checks the network cards of a VMConfig: the primary one, whose address and mode are kept apart,
 * and the extra ones, kept as a JSON list under "networkCards". Most tests plant that list as raw
 * JSON, read it through VMConfig, edit it by card id and then look at what is stored. Two views of
 * the list matter throughout: networkCards() gives the extra cards that can be read, while the
 * stored list also holds those that can't, and these still count toward the limit of three.
 */
#include "QuillmoorKit/Configuration/VMConfig.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    // The primary address is fixed so that the tests can repeat it on purpose or expect new cards
    // to differ from it.
    VMConfig linuxCardConfig()
    {
        VMConfig config(UUID::random(), VMSpec::defaults(GuestOS::linux, CPUArch::arm64), std::nullopt);
        config.network.macAddress = "02:00:00:00:00:01";
        return config;
    }

    // Writes the list straight into the stored keys, past the setters, so that cards with missing
    // or wrong fields can be tried.
    VMConfig withCards(const char* cardsJson)
    {
        VMConfig config = linuxCardConfig();
        config.unknownKeys["networkCards"] = JSONValue::fromJson(Json::parse(cardsJson));
        return config;
    }

    TEST(NetworkCardMode, Parsing)
    {
        // The names of 15 and 16 letters sit on either side of the length limit, and "Bridged:en0"
        // and "NAT" show that case counts.
        struct Case {
            const char* text;
            std::optional<NetworkCardMode> mode;
        } cases[] = {
            { "nat", NetworkCardMode::nat() },
            { "vmNetwork", NetworkCardMode::vmNetwork() },
            { "bridged:en0", NetworkCardMode::bridged("en0") },
            { "bridged:br_0.1", NetworkCardMode::bridged("br_0.1") },
            { "bridged:abcdefghijklmno", NetworkCardMode::bridged("abcdefghijklmno") },
            { "bridged:", std::nullopt },
            { "bridged:en-0", std::nullopt },
            { "bridged:abcdefghijklmnop", std::nullopt },
            { "Bridged:en0", std::nullopt },
            { "NAT", std::nullopt },
            { "", std::nullopt },
        };
        for (const Case& c : cases)
            EXPECT_EQ(NetworkCardMode::parse(c.text), c.mode) << c.text;
        try {
            NetworkCardMode::fromJson(Json("wifi"));
            // Reached only when nothing was thrown, which would otherwise pass unnoticed.
            FAIL();
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.text(), "Unknown network mode wifi");
        }
        // vmNetwork needs a host major version of 26 and the other modes need 11, so 15 tells them
        // apart.
        EXPECT_FALSE(NetworkCardMode::vmNetwork().isAvailable(15));
        EXPECT_TRUE(NetworkCardMode::vmNetwork().isAvailable(26));
        EXPECT_TRUE(NetworkCardMode::bridged("en0").isAvailable(15));
    }

    TEST(NetworkCards, ReadingAndStableIDs)
    {
        // An empty list and a list with no readable card both read as none, not as an empty
        // vector. The count of 1 is the primary card.
        EXPECT_EQ(withCards("[]").networkCards(), std::nullopt);
        EXPECT_EQ(withCards("[]").allNetworkCards().size(), 1u);
        EXPECT_EQ(withCards(R"([{"mode":"nat"}])").networkCards(), std::nullopt);
        EXPECT_EQ(withCards(R"([{"macAddress":5}])").networkCards(), std::nullopt);

        // The first card has no id and an unknown mode, the second an id that isn't a UUID. Both
        // are still read, with derived ids.
        VMConfig config = withCards(R"([{"macAddress":"02:00:00:00:00:02","mode":"teleport"},
        {"id":"bad","macAddress":"02:00:00:00:00:03","mode":"vmNetwork"}])");
        auto cards = config.networkCards();
        ASSERT_TRUE(cards);
        ASSERT_EQ(cards->size(), 2u);
        EXPECT_EQ((*cards)[0].mode, NetworkCardMode::nat());
        EXPECT_EQ((*cards)[1].mode, NetworkCardMode::vmNetwork());
        EXPECT_NE((*cards)[0].id, (*cards)[1].id);
        // A card stored without an id keeps one id across reads, so it can be changed and removed.
        EXPECT_EQ(config.networkCards(), cards);
        // The mode is missing here, yet the id is the same, as it comes from the position and the
        // address alone.
        EXPECT_EQ(withCards(R"([{"macAddress":"02:00:00:00:00:02"}])").networkCards()->at(0).id, (*cards)[0].id);
        config.setNetworkCardMode(NetworkCardMode::bridged("en0"), (*cards)[0].id);
        EXPECT_EQ(config.networkCards()->at(0).mode, NetworkCardMode::bridged("en0"));
        config.removeNetworkCard((*cards)[1].id);
        config.removeNetworkCard((*cards)[0].id);
        // Removing the last card takes the key away and leaves no empty list behind.
        EXPECT_FALSE(config.unknownKeys.contains("networkCards"));
    }

    TEST(NetworkCards, AddRemoveAndLimit)
    {
        VMConfig config = linuxCardConfig();
        std::vector<NetworkCardConfig> added;
        for (int i = 0; i < 3; ++i) {
            auto card = config.addNetworkCard(NetworkCardMode::nat());
            ASSERT_TRUE(card);
            EXPECT_NE(card->macAddress, config.network.macAddress);
            added.push_back(*card);
        }
        EXPECT_EQ(config.networkCards(), added);
        // A copy of the whole configuration, to show that a refused card and the removal of an
        // unknown id change nothing at all.
        VMConfig before = config;
        EXPECT_EQ(config.addNetworkCard(NetworkCardMode::nat()), std::nullopt);
        EXPECT_EQ(config, before);
        config.removeNetworkCard(UUID::random());
        EXPECT_EQ(config, before);
        config.removeNetworkCard(added[1].id);
        EXPECT_EQ(config.networkCards(), (std::vector<NetworkCardConfig> { added[0], added[2] }));
        config.renewExtraCardMACs();
        // A renewed card gets another address but keeps its id, so whoever holds the id can still
        // find it.
        EXPECT_NE(config.networkCards()->at(0).macAddress, added[0].macAddress);
        EXPECT_EQ(config.networkCards()->at(0).id, added[0].id);
    }

    TEST(NetworkCards, CardsThatCantBeReadStayCountAndGoOnlyWithAllTheOthers)
    {
        const char* stored = R"([{"id":"11111111-2222-3333-4444-555555555555","macAddress":"02:00:00:00:00:09"},
        {"id":"11111111-2222-3333-4444-555555555556"}])";
        // The second card has an id but no address, so it can't be read. It is kept aside to be
        // compared with what is stored later.
        Json unreadable = Json::parse(stored)[1];
        VMConfig config = withCards(stored);
        auto cards = config.networkCards();
        ASSERT_TRUE(cards);
        ASSERT_EQ(cards->size(), 1u);
        EXPECT_EQ(cards->at(0).macAddress, "02:00:00:00:00:09");
        // The primary card and the one readable extra; the unreadable card isn't listed.
        EXPECT_EQ(config.allNetworkCards().size(), 2u);

        // The card that can't be read takes a place: one more fits, then none.
        auto added = config.addNetworkCard(NetworkCardMode::vmNetwork());
        ASSERT_TRUE(added);
        EXPECT_EQ(config.networkCards(), (std::vector<NetworkCardConfig> { cards->at(0), *added }));
        VMConfig full = config;
        EXPECT_EQ(config.addNetworkCard(NetworkCardMode::nat()), std::nullopt);
        EXPECT_EQ(config, full);
        Json kept = config.unknownKeys.at("networkCards").toJson();
        // The readable card, the unreadable one and the added one. The check counts the unreadable
        // card and doesn't depend on its place in the list.
        ASSERT_EQ(kept.size(), 3u);
        EXPECT_EQ(std::count(kept.begin(), kept.end(), unreadable), 1);

        // Edits and removals of the cards shown leave it as it is.
        config.setNetworkCardMode(NetworkCardMode::bridged("en0"), added->id);
        EXPECT_EQ(config.networkCards()->at(1).mode, NetworkCardMode::bridged("en0"));
        config.removeNetworkCard(cards->at(0).id);
        config.removeNetworkCard(added->id);
        EXPECT_EQ(config.networkCards(), std::nullopt);
        EXPECT_EQ(config.unknownKeys.at("networkCards").toJson(), Json::array({ unreadable }));
        // Setting the cards to none clears the readable ones and keeps the rest. It takes
        // removeAllNetworkCards() to drop the key while an unreadable card is stored.
        config.setNetworkCards(std::nullopt);
        EXPECT_EQ(config.unknownKeys.at("networkCards").toJson(), Json::array({ unreadable }));
        config.removeAllNetworkCards();
        EXPECT_FALSE(config.unknownKeys.contains("networkCards"));

        // Three cards that can't be read leave no room at all.
        VMConfig crowded = withCards(R"([{"mode":"nat"},{"mode":"nat"},{"mode":"nat"}])");
        EXPECT_EQ(crowded.addNetworkCard(NetworkCardMode::nat()), std::nullopt);
        EXPECT_EQ(crowded.unknownKeys.at("networkCards").toJson().size(), 3u);
    }

    TEST(NetworkCards, PrimaryModeAndFlag)
    {
        VMConfig config = linuxCardConfig();
        EXPECT_EQ(config.networkMode(), NetworkCardMode::nat());
        config.setNetworkMode(NetworkCardMode::bridged("en0"));
        EXPECT_EQ(config.unknownKeys.at("networkMode"), JSONValue("bridged:en0"));
        EXPECT_EQ(config.networkSummary(), "Bridged (en0)");
        // Cards are numbered from 1 and the primary one is card 1.
        EXPECT_EQ(config.bridgedCardInterfaces(), (std::vector<std::pair<int, std::string>> { { 1, "en0" } }));
        config.setNetworkMode(NetworkCardMode::nat());
        EXPECT_FALSE(config.unknownKeys.contains("networkMode"));
        // A bridge without an interface name isn't a mode, so the primary card falls back to nat.
        config.unknownKeys["networkMode"] = JSONValue("bridged:");
        EXPECT_EQ(config.networkMode(), NetworkCardMode::nat());

        config.setNetworkDisconnected(true);
        EXPECT_EQ(config.networkSummary(), "Disconnected");
        // With false the summary leaves the disconnected state out and tells the mode underneath.
        EXPECT_EQ(config.networkSummary(false), "Shared with this computer (NAT)");
        config.setNetworkDisconnected(false);
        EXPECT_FALSE(config.unknownKeys.contains("networkDisconnected"));
        // The flag has to be a real true: the number 1 doesn't count.
        config.unknownKeys["networkDisconnected"] = JSONValue(1);
        EXPECT_FALSE(config.networkDisconnected());
    }

    TEST(NetworkCards, ProblemsSummaryAndFingerprint)
    {
        // Extra cards are numbered from 2. The first case writes the same address with dashes, so
        // repeats are found by value and not by text. With a first byte of 03 a card can have two
        // problems, the unicast one listed before the repeat.
        struct Case {
            const char* primary;
            const char* cards;
            std::vector<std::string> problems;
        } cases[] = {
            { "02:00:00:00:00:01", R"([{"macAddress":"02-00-00-00-00-01"}])",
                { "Card 2 repeats another card's MAC address." } },
            { "02:00:00:00:00:01", R"([{"macAddress":"03:00:00:00:00:01"},{"macAddress":"03:00:00:00:00:01"}])",
                { "Card 2 needs a unicast MAC address.", "Card 3 needs a unicast MAC address.",
                    "Card 3 repeats another card's MAC address." } },
            { "zz", R"([{"macAddress":"02:00:00:00:00:0A"}])", { "Card 1 has an invalid MAC address." } },
            { "03:00:00:00:00:01", R"([{"macAddress":"03:00:00:00:00:01"}])",
                { "Card 1 needs a unicast MAC address.", "Card 2 needs a unicast MAC address.",
                    "Card 2 repeats another card's MAC address." } },
        };
        for (const Case& c : cases) {
            VMConfig config = withCards(c.cards);
            config.network.macAddress = c.primary;
            EXPECT_EQ(config.networkCardProblems(), c.problems) << c.cards;
        }

        VMConfig config = linuxCardConfig();
        // A single nat card, the default, adds nothing to the fingerprint.
        EXPECT_EQ(config.networkFingerprint(), "");
        config = withCards(R"([{"macAddress":"02:AB:00:00:00:02","mode":"vmNetwork"}])");
        EXPECT_EQ(config.networkSummary(), "NAT + VM network");
        // The primary card gives its mode alone, an extra one its mode and address, in lower case
        // however it was stored: "02:AB" becomes "02:ab".
        EXPECT_EQ(config.networkFingerprint(), "|net:nat,vmNetwork/02:ab:00:00:00:02");
        config.setNetworkMode(NetworkCardMode::bridged("en0"));
        EXPECT_EQ(config.networkFingerprint(), "|net:bridged:en0,vmNetwork/02:ab:00:00:00:02");
        EXPECT_EQ(config.allNetworkCards().size(), 2u);
    }

}
}
