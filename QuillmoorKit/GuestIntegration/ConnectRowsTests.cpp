#include "Platform/Text/Text.h"
#include "QuillmoorKit/GuestIntegration/ConnectRows.h"
#include "QuillmoorKit/GuestIntegration/LinuxAgentServices.h"
#include "QuillmoorKit/Runtime/RuntimeTestSupport.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    using Address = ConnectRows::Address;
    const VirtualMachine::Endpoint loopbackSSH { "127.0.0.1", 40222 };

    // Only a guest whose agent has answered waits for an address, whatever its kind: a Linux guest
    // without the agent (or before its agent greets) has no address row. What the host knows (the
    // forwarded port, an address found) shows for every guest, and ssh is offered wherever it has
    // somewhere to go, now or once the address comes.
    TEST(ConnectRows, WaitsOnlyWhereTheAgentAnsweredAndShowsWhatIsKnown)
    {
        struct Case {
            const char* what;
            bool agentAnswered;
            std::optional<std::string> address;
            std::optional<VirtualMachine::Endpoint> forwarded;
            Address expected;
            std::optional<std::string> forwardedText;
            std::optional<std::string> sshHost;
            int64_t sshPort;
            bool sshRows;
        };
        for (const auto& c : std::vector<Case> {
                 { "an agent that answered, before the guest has an address", true, std::nullopt, std::nullopt,
                     Address::waiting, std::nullopt, std::nullopt, 22, true },
                 { "an agent that answered, on user-mode networking", true, std::nullopt, loopbackSSH, Address::waiting,
                     "127.0.0.1:40222", "127.0.0.1", 40222, true },
                 { "an agent that reported", true, "192.168.64.12", std::nullopt, Address::shown, std::nullopt,
                     "192.168.64.12", 22, true },
                 { "an agent that reported, on user-mode networking", true, "10.0.2.15", loopbackSSH, Address::shown,
                     "127.0.0.1:40222", "127.0.0.1", 40222, true },
                 // No agent says anything: no address row, but ssh reaches the guest through the port.
                 { "no agent, on user-mode networking", false, std::nullopt, loopbackSSH, Address::absent,
                     "127.0.0.1:40222", "127.0.0.1", 40222, true },
                 { "no agent and nothing known", false, std::nullopt, std::nullopt, Address::absent, std::nullopt,
                     std::nullopt, 22, false },
                 { "no agent, an address the host found", false, "192.168.64.30", std::nullopt, Address::shown,
                     std::nullopt, "192.168.64.30", 22, true },
             }) {
            SCOPED_TRACE(c.what);
            auto rows = ConnectRows::make(c.agentAnswered, c.address, c.forwarded);
            EXPECT_EQ(rows.address, c.expected);
            EXPECT_EQ(rows.addressText, c.expected == Address::shown ? c.address : std::nullopt);
            EXPECT_EQ(rows.forwardedSSH, c.forwardedText);
            EXPECT_EQ(rows.sshHost, c.sshHost);
            EXPECT_EQ(rows.sshPort, c.sshPort);
            EXPECT_EQ(rows.sshRows, c.sshRows);
            EXPECT_EQ(rows.showsGrid(), c.expected != Address::absent || c.forwardedText.has_value());
        }
    }

    // Read from the running VM: whether its agent answered, the agent's address and its machine's
    // forwarded port; nothing at rest. A Linux guest waits only while its agent is connected.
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
        // ssh meets the guest's keys under the name of its run's: this first boot's own.
        ASSERT_TRUE(rows.hostKeyAlias);
        EXPECT_EQ(rows.hostKeyAlias, other->runner()->runningConfig()->hostKeyAlias());
        EXPECT_NE(rows.hostKeyAlias, Text::lowercased(other->config()->id.text()));

        auto penguin = makeItem(GuestOS::linux);
        penguin->runner()->start(penguin->bundle(), *penguin->config(), {}, true, [](std::exception_ptr) {});
        time.settle();
        ASSERT_EQ(penguin->runner()->state(), VMState::running);
        EXPECT_EQ(ConnectRows::of(*penguin).address, Address::absent) << "no agent has answered";
        LinuxAgentServices::shared().updateInfo(penguin->id(), LinuxAgentInfo {});
        EXPECT_EQ(ConnectRows::of(*penguin).address, Address::waiting);
        LinuxAgentServices::shared().updateAddress(penguin->id(), "192.168.64.12");
        EXPECT_EQ(ConnectRows::of(*penguin).addressText, "192.168.64.12");
        // The agent's connection closed: nothing is waited for until it answers again.
        LinuxAgentServices::shared().removeStatus(penguin->id());
        EXPECT_EQ(ConnectRows::of(*penguin).address, Address::absent);

        other->runner()->forceStop([](std::exception_ptr) {});
        time.settle();
        EXPECT_EQ(ConnectRows::of(*other), ConnectRows {});
    }

}
}
