#include "QuillmoorKit/Configuration/VMRunEngine.h"
#include "QuillmoorKit/VMEditors/PortForwardsEditor.h"
#include "QuillmoorKit/VMEditors/VMEditorsTestSupport.h"

#include <fstream>

namespace qm {
namespace {

    using Service = QEMUPortForwardRule::Service;
    using Transport = QEMUPortForwardRule::TransportProtocol;

    class PortForwardsEditorTest : public testing::EditorFixture {
    protected:
        void engineVM(GuestOS guest)
        {
            auto made = testing::makeConfig(guest, "Engine " + std::string(toString(guest)));
            VMRunEngines::store(VMRunEngine::qemu, made);
            makeItem(made);
            editor = std::make_unique<PortForwardsEditor>(item);
            editor->load();
        }
        std::string configText() const
        {
            std::ifstream file(bundle.url() / "Config.json");
            return { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
        }
        std::vector<int64_t> hostPorts() const
        {
            std::vector<int64_t> ports;
            for (const auto& rule : QEMUGuestOptions::forConfig(stored()).portForwards)
                ports.push_back(rule.hostPort);
            return ports;
        }
        std::unique_ptr<PortForwardsEditor> editor;
    };

    TEST_F(PortForwardsEditorTest, CaptionsFollowGuestCardAndDrivers)
    {
        engineVM(GuestOS::windows);
        EXPECT_TRUE(editor->isLoaded());
        EXPECT_EQ(editor->cardCaption(), "One Windows has drivers for, until the VirtIO drivers are installed.");
        EXPECT_EQ(editor->guestColumnTitle(), "Windows");
        EXPECT_EQ(editor->guestPortLabel(), "Windows port");
        editor->setDriversInstalled(true);
        EXPECT_EQ(editor->cardCaption(), "VirtIO, now that the drivers are installed.");
        EXPECT_TRUE(QEMUGuestOptions::forConfig(stored()).guestDriversInstalled);
        editor->setCard(QEMUNetworkCard::virtio);
        EXPECT_EQ(editor->cardCaption(), "Needs the VirtIO drivers in Windows.");
        editor->setCard(QEMUNetworkCard::usbNet);
        EXPECT_EQ(editor->cardCaption(), "Works without extra drivers.");
        EXPECT_EQ(QEMUGuestOptions::forConfig(stored()).networkCard, QEMUNetworkCard::usbNet);

        engineVM(GuestOS::linux);
        EXPECT_EQ(editor->cardCaption(), "VirtIO.");
        editor->setCard(QEMUNetworkCard::virtio);
        EXPECT_EQ(editor->cardCaption(), "Fastest.");
        EXPECT_EQ(editor->guestColumnTitle(), "Guest");
        EXPECT_EQ(editor->guestPortLabel(), "Guest port");
    }

    TEST_F(PortForwardsEditorTest, PresetsPickFreeHostPortsAndWarningsMarkBadRules)
    {
        engineVM(GuestOS::linux);
        EXPECT_EQ(PortForwardsEditor::presetTitle(Service::remoteDesktop()), "Remote Desktop (3389)");
        editor->addPreset(Service::ssh());
        editor->addPreset(Service::ssh());
        editor->addOtherPort();
        editor->setTransport(editor->rules()[2].id, Transport::udp);
        editor->addOtherPort();
        editor->addOtherPort();
        EXPECT_EQ(hostPorts(), (std::vector<int64_t> { 10022, 10023, 8080, 8080, 8081 }));
        EXPECT_EQ(editor->rules()[0].knownServiceName(), "SSH");
        EXPECT_EQ(editor->rules()[1].knownServiceName(), "SSH");

        editor->setHostPort(editor->rules()[4].id, 8080);
        editor->setGuestPort(editor->rules()[0].id, 70000);
        using W = PortForwardsEditor::Warning;
        auto warnings = editor->warnings();
        EXPECT_EQ(warnings,
            (std::vector<std::optional<W>> { W { "Ports go from 1 to 65535.", "Port out of range" }, std::nullopt,
                std::nullopt, std::nullopt,
                W { "Another rule already uses this host port.", "Host port already used" } }));
        // Invalid rules are stored all the same.
        EXPECT_EQ(QEMUGuestOptions::forConfig(stored()).portForwards, editor->rules());
        editor->setTransport(editor->rules()[4].id, Transport::udp);
        EXPECT_TRUE(editor->warnings()[4].has_value()); // now repeats the UDP rule on 8080
        editor->setTransport(editor->rules()[3].id, Transport::udp);
        editor->setTransport(editor->rules()[4].id, Transport::tcp);
        EXPECT_FALSE(editor->warnings()[4].has_value());
        EXPECT_EQ(PortForwardsEditor::removeLabel(editor->rules()[0]), "Remove forward to port 70000");
    }

    TEST_F(PortForwardsEditorTest, DefaultsRemoveTheKeyAndLoadingWritesNothing)
    {
        engineVM(GuestOS::windows);
        auto before = configText();
        PortForwardsEditor second(item);
        second.load();
        EXPECT_EQ(configText(), before);
        editor->addPreset(Service::remoteDesktop());
        EXPECT_TRUE(stored().unknownKeys.contains("qemu"));
        EXPECT_EQ(hostPorts(), (std::vector<int64_t> { 3389 }));
        editor->remove(editor->rules()[0].id);
        EXPECT_FALSE(stored().unknownKeys.contains("qemu"));
        start();
        EXPECT_TRUE(editor->isRunning());
        editor->addPreset(Service::ssh()); // still stored at once
        EXPECT_EQ(hostPorts(), (std::vector<int64_t> { 10022 }));
    }

    TEST_F(PortForwardsEditorTest, NothingLoadedNothingSaved)
    {
        item = VMItem::make(UUID::random(), { bundle, std::nullopt, "unreadable" }, VMRunner::make(factory, time.queue),
            time.queue, &background);
        PortForwardsEditor unloaded(item);
        unloaded.load();
        EXPECT_FALSE(unloaded.isLoaded());
        unloaded.addOtherPort();
        EXPECT_EQ(unloaded.rules().size(), 1u);
        EXPECT_FALSE(item->config());
        EXPECT_EQ(PortForwardsEditor::portText(8080), "8080");
    }

}
}
