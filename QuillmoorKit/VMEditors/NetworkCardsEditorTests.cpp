#include "QuillmoorKit/Configuration/MACAddress.h"
#include "QuillmoorKit/Configuration/VMRunEngine.h"
#include "QuillmoorKit/VMEditors/NetworkCardsEditor.h"
#include "QuillmoorKit/VMEditors/VMEditorsTestSupport.h"

#include <fstream>

namespace qm {
namespace {

    namespace Editor = NetworkCardsEditor;

    class NetworkCardsEditorTest : public testing::EditorFixture {
    protected:
        void add()
        {
            Editor::applyChange(*item, prompter, [](VMConfig& c) { c.addNetworkCard(NetworkCardMode::nat()); });
        }
        const std::string question = "Change the Network Cards of \u201C\u2068Alpha\u2069\u201D?";
    };

    TEST_F(NetworkCardsEditorTest, ChoicesOfferNATOnly)
    {
        auto choices = NetworkModeChoice::all();
        ASSERT_EQ(choices.size(), 2u);
        EXPECT_EQ(
            choices[0], (NetworkModeChoice { NetworkCardMode::nat(), "Shared with this computer (NAT)", "NAT", true }));
        EXPECT_EQ(choices[1],
            (NetworkModeChoice { NetworkCardMode::vmNetwork(), "Shared with Other VMs", "VM network", false }));
    }

    TEST_F(NetworkCardsEditorTest, AddingUpToFourCards)
    {
        EXPECT_TRUE(Editor::showsCards(*item));
        EXPECT_EQ(
            Editor::footer(*item), (Editor::Footer { "Each card gets its own MAC address and IP address.", false }));
        for (int i = 0; i < 4; ++i)
            add();
        auto cards = stored().networkCards().value();
        ASSERT_EQ(cards.size(), 3u);
        EXPECT_EQ(Editor::cardTitle(2), "Card 4");
        EXPECT_FALSE(Editor::canAddCard(*item));
        EXPECT_EQ(Editor::footer(*item), std::nullopt);
        std::set<std::string> addresses { stored().network.macAddress };
        for (const auto& card : cards) {
            auto address = MACAddress::parse(card.macAddress);
            ASSERT_TRUE(address);
            EXPECT_EQ(address->bytes[0] & 0x03, 0x02); // locally administered, unicast
            addresses.insert(card.macAddress);
        }
        EXPECT_EQ(addresses.size(), 4u);

        Editor::applyChange(*item, prompter, [&](VMConfig& c) { c.removeNetworkCard(cards[0].id); });
        EXPECT_EQ(stored().networkCards()->size(), 2u);
        EXPECT_TRUE(Editor::canAddCard(*item));
    }

    TEST_F(NetworkCardsEditorTest, RunningVMKeepsItsCardsButNotItsCable)
    {
        factory->base.networkDevices.resize(1);
        start();
        add();
        EXPECT_FALSE(stored().networkCards());
        EXPECT_FALSE(Editor::canAddCard(*item));
        EXPECT_EQ(
            Editor::footer(*item), (Editor::Footer { "Shut down \u201CAlpha\u201D to add or remove cards.", false }));
        Editor::setConnected(item, false);
        time.settle();
        EXPECT_TRUE(stored().networkDisconnected());
        EXPECT_EQ(factory->machine->networkAttachment(0), NetworkAttachment::none);
    }

    TEST_F(NetworkCardsEditorTest, SuspendedVMAsksAndUnchangedChoicesWriteNothing)
    {
        add();
        suspend();
        auto before = stored();
        // Choosing what is already chosen asks nothing.
        Editor::applyChange(*item, prompter, [](VMConfig& c) { c.setNetworkMode(NetworkCardMode::nat()); });
        EXPECT_TRUE(prompter.asked.empty());

        auto id = before.networkCards()->front().id;
        reply(question, 1);
        Editor::applyChange(*item, prompter, [&](VMConfig& c) { c.removeNetworkCard(id); });
        EXPECT_EQ(stored(), before);
        EXPECT_TRUE(item->hasSavedState());

        reply(question, 0);
        Editor::applyChange(*item, prompter, [&](VMConfig& c) { c.removeNetworkCard(id); });
        EXPECT_FALSE(stored().networkCards());
        EXPECT_FALSE(item->hasSavedState());
        EXPECT_EQ(prompter.asked.back().alert.buttons.front(), (Alert::Button { "Discard and Change", true }));
    }

    TEST_F(NetworkCardsEditorTest, FooterShowsTheFirstCardProblem)
    {
        auto broken = *item->config();
        broken.setNetworkCards(std::vector<NetworkCardConfig> {
            { UUID::random(), "not an address", NetworkCardMode::nat() },
            { UUID::random(), "03:00:00:00:00:01", NetworkCardMode::nat() },
        });
        item->saveConfig(broken);
        EXPECT_EQ(Editor::footer(*item), (Editor::Footer { "Card 2 has an invalid MAC address.", true }));
        start();
        EXPECT_TRUE(Editor::footer(*item)->isProblem);
    }

    TEST_F(NetworkCardsEditorTest, VMNetworkFirstCardMovesToNAT)
    {
        auto config = *item->config();
        config.setNetworkMode(NetworkCardMode::vmNetwork());
        item->saveConfig(config);
        Editor::applyChange(*item, prompter, [](VMConfig& c) { c.setNetworkMode(NetworkCardMode::nat()); });
        std::ifstream file(bundle.url() / "Config.json");
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find("networkMode"), std::string::npos);
        EXPECT_EQ(item->config()->networkMode(), NetworkCardMode::nat());
    }

    TEST_F(NetworkCardsEditorTest, EngineVMsHaveNoCardsEditor)
    {
        auto engine = *item->config();
        VMRunEngines::store(VMRunEngine::qemu, engine);
        item->saveConfig(engine);
        EXPECT_FALSE(Editor::showsCards(*item));
    }

}
}
