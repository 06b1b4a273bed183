#include "QuillmoorKit/GuestIntegration/ConnectRows.h"
#include "QuillmoorKit/GuestIntegration/LinuxAgentServices.h"
#include "QuillmoorKit/Runtime/RuntimeTestSupport.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    using Address = ConnectRows::Address;
    const VirtualMachine::Endpoint loopbackSSH { "127.0.0.1", 40222 };

    // Only a guest whose agent can report an address waits for one; what the host knows (the
    // forwarded port, an address found) shows for every guest, and ssh is offered wherever it has
    // somewhere to go, now or once the address comes.
    TEST(ConnectRows, WaitsOnlyWhereAnAgentCanAnswerAndShowsWhatIsKnown)
    {
        struct Case {
            const char* what;
            GuestOS guest;
            std::optional<std::string> address;
            std::optional<VirtualMachine::Endpoint> forwarded;
            Address expected;
            std::optional<std::string> forwardedText;
            std::optional<std::string> sshHost;
            int64_t sshPort;
            bool sshRows;
        };
        for (const auto& c : std::vector<Case> {
                 { "Linux, before its agent answers", GuestOS::linux, std::nullopt, std::nullopt, Address::waiting,
                     std::nullopt, std::nullopt, 22, true },
                 { "Linux on user-mode networking, before its agent answers", GuestOS::linux, std::nullopt, loopbackSSH,
                     Address::waiting, "127.0.0.1:40222", "127.0.0.1", 40222, true },
                 { "Linux whose agent answered", GuestOS::linux, "192.168.64.12", std::nullopt, Address::shown,
                     std::nullopt, "192.168.64.12", 22, true },
                 { "Linux on user-mode networking whose agent answered", GuestOS::linux, "10.0.2.15", loopbackSSH,
                     Address::shown, "127.0.0.1:40222", "127.0.0.1", 40222, true },
                 // No agent will ever say: no address row, but ssh reaches the guest through the port.
                 { "Other on user-mode networking", GuestOS::other, std::nullopt, loopbackSSH, Address::absent,
                     "127.0.0.1:40222", "127.0.0.1", 40222, true },
                 { "Other with nothing known", GuestOS::other, std::nullopt, std::nullopt, Address::absent,
                     std::nullopt, std::nullopt, 22, false },
                 { "Other whose address the host found", GuestOS::other, "192.168.64.30", std::nullopt, Address::shown,
                     std::nullopt, "192.168.64.30", 22, true },
                 { "macOS on user-mode networking", GuestOS::macOS, std::nullopt, loopbackSSH, Address::absent,
                     "127.0.0.1:40222", "127.0.0.1", 40222, true },
             }) {
            SCOPED_TRACE(c.what);
            auto rows = ConnectRows::make(c.guest, c.address, c.forwarded);
            EXPECT_EQ(rows.address, c.expected);
            EXPECT_EQ(rows.addressText, c.expected == Address::shown ? c.address : std::nullopt);
            EXPECT_EQ(rows.forwardedSSH, c.forwardedText);
            EXPECT_EQ(rows.sshHost, c.sshHost);
            EXPECT_EQ(rows.sshPort, c.sshPort);
            EXPECT_EQ(rows.sshRows, c.sshRows);
            EXPECT_EQ(rows.showsGrid(), c.expected != Address::absent || c.forwardedText.has_value());
        }
    }

    // Read from the running VM: its guest, the agent's address and its machine's forwarded port;
    // nothing at rest.
    TEST(ConnectRows, ReadsTheRunningVM)
    {
        testing::ManualTime time;
        TemporaryFolder folder;
        auto factory = std::make_shared<testing::SimulatedFactory>(time);
        auto makeItem = [&](GuestOS guest) {
            auto config = testing::makeConfig(guest);
            auto bundle = VMBundle::create(config, folder.path() / (config.id.text() + ".quillmoor"));
            return VMItem::make(
                UUID::random(), { bundle, config, std::nullopt }, VMRunner::make(factory, time.queue), time.queue);
        };
        auto other = makeItem(GuestOS::other);
        EXPECT_EQ(ConnectRows::of(*other), ConnectRows {});
        other->runner()->start(other->bundle(), *other->config(), {}, true, [](std::exception_ptr) {});
        time.settle();
        ASSERT_EQ(other->runner()->state(), VMState::running);
        factory->machine->endpoint = loopbackSSH;
        auto rows = ConnectRows::of(*other);
        EXPECT_EQ(rows.address, Address::absent);
        EXPECT_EQ(rows.forwardedSSH, "127.0.0.1:40222");
        EXPECT_TRUE(rows.sshRows);

        auto penguin = makeItem(GuestOS::linux);
        penguin->runner()->start(penguin->bundle(), *penguin->config(), {}, true, [](std::exception_ptr) {});
        time.settle();
        ASSERT_EQ(penguin->runner()->state(), VMState::running);
        EXPECT_EQ(ConnectRows::of(*penguin).address, Address::waiting);
        LinuxAgentServices::shared().updateInfo(penguin->id(), LinuxAgentInfo {});
        LinuxAgentServices::shared().updateAddress(penguin->id(), "192.168.64.12");
        EXPECT_EQ(ConnectRows::of(*penguin).addressText, "192.168.64.12");
        LinuxAgentServices::shared().removeStatus(penguin->id());

        other->runner()->forceStop([](std::exception_ptr) {});
        time.settle();
        EXPECT_EQ(ConnectRows::of(*other), ConnectRows {});
    }

}
}
