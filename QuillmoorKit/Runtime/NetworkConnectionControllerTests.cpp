/*
 * Drives the controller against a simulated VM with two network devices, on a queue the tests
 * advance by hand. The entry given to the controller reads and writes the fixture's own
 * configuration and counts the saves, so stored choice, writes and attachments can be checked
 * together. One test follows a stored unplug from start to stop; the other switches by hand.
 */
#include "Platform/Virtualization/VirtualMachine.h"
#include "QuillmoorKit/Runtime/NetworkConnectionController.h"
#include "QuillmoorKit/Runtime/RuntimeTestSupport.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    class NetworkTest : public ::testing::Test {
    protected:
        void SetUp() override
        {
            // With two devices, a change that reached only the first would show.
            factory->base.networkDevices.resize(2);
            runner = VMRunner::make(factory, time.queue);
            // Gives out a copy, so the controller's edits reach the fixture only through the save
            // callback. Both callbacks capture the fixture, which must outlive their use.
            item = { config.id, runner, [this] { return std::optional<VMConfig>(config); },
                [this](const VMConfig& saved) {
                    config = saved;
                    ++saves;
                } };
        }
        void start()
        {
            runner->start(VMBundle(folder.path()), config, {}, true, [](std::exception_ptr) {});
            time.settle();
        }
        std::vector<NetworkAttachment> attachments()
        {
            auto machine = runner->displayMachine();
            return { machine->networkAttachment(0), machine->networkAttachment(1) };
        }

        testing::ManualTime time;
        TemporaryFolder folder;
        std::shared_ptr<testing::SimulatedFactory> factory = std::make_shared<testing::SimulatedFactory>(time);
        VMConfig config = testing::makeConfig();
        std::shared_ptr<VMRunner> runner;
        NetworkConnectionController::Item item;
        int saves = 0;
        // Declared after `time`, whose queue it holds by reference, so it is destroyed first.
        std::shared_ptr<NetworkConnectionController> controller = NetworkConnectionController::make(time.queue);
    };

    TEST_F(NetworkTest, StoredUnplugIsAppliedWhenTheMachineRuns)
    {
        config.setNetworkDisconnected(true);
        controller->vmRunStateChanged(item, true); // reported before the machine is up
        start();
        time.settle();
        EXPECT_EQ(attachments(), (std::vector<NetworkAttachment> { NetworkAttachment::none, NetworkAttachment::none }));
        EXPECT_TRUE(controller->isObserving(config.id));

        // The watch re-arms: a pause and resume keep it, a stop ends it.
        runner->pause([](std::exception_ptr) {});
        time.settle();
        runner->resume([](std::exception_ptr) {});
        time.settle();
        EXPECT_TRUE(controller->isObserving(config.id));
        runner->forceStop([](std::exception_ptr) {});
        time.settle();
        EXPECT_FALSE(controller->isObserving(config.id));
    }

    TEST_F(NetworkTest, SwitchSavesThenApplies)
    {
        start();
        // No run state was reported to the controller in this test, so the attachments can change
        // only through setConnected's own call to apply.
        controller->setConnected(false, item);
        EXPECT_EQ(saves, 1);
        EXPECT_TRUE(config.networkDisconnected());
        EXPECT_EQ(attachments(), (std::vector<NetworkAttachment> { NetworkAttachment::none, NetworkAttachment::none }));
        controller->setConnected(false, item);
        EXPECT_EQ(saves, 1); // already so
        // The stored flag is true, so toggle asks for connected: this is the second save, and both
        // devices go from none to nat.
        controller->toggle(item);
        EXPECT_FALSE(config.networkDisconnected());
        EXPECT_EQ(attachments(), (std::vector<NetworkAttachment> { NetworkAttachment::nat, NetworkAttachment::nat }));
        controller->toggle(std::nullopt);
        EXPECT_EQ(saves, 2);
    }

}
}
