/*
 * Takes one simulated VM through ejecting and inserting a disc and compares the machine's devices
 * with what discPath reports. The fixture starts the VM with a tagged installer disc, and the test
 * then plays the caller's part by updating the record after each change. Work on the queue runs
 * only when the manual time is settled.
 */
#include "QuillmoorKit/Runtime/LiveDiscs.h"
#include "QuillmoorKit/Runtime/RuntimeTestSupport.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    class LiveDiscsTest : public ::testing::Test {
    protected:
        // The disc is put on the factory and in the configuration: eject looks at the machine's
        // devices, while discPath reads the configuration of the run. Both have to be in place
        // before the start.
        void SetUp() override
        {
            iso = folder.path() / "installer.iso";
            testing::touch(iso);
            factory->base.usbControllers.emplace_back();
            // The installer disc attached at start, tagged by the configuration step.
            factory->devices.push_back({ StorageDeviceKind::usbMassStorage, DiskImageAttachment::make(iso, true),
                LiveDiscs::deviceUUID(), {} });
            config.installerMedia = AttachedMedia { iso.string(), true };
            runner = VMRunner::make(factory, time.queue);
            runner->start(VMBundle(folder.path() / "VM.quillmoor"), config, {}, true, [](std::exception_ptr) {});
            time.settle();
        }
        // Runs an operation, lets its queued work finish and returns the error it reported. Null
        // also comes back if the completion was not called, so the device list is checked
        // separately.
        std::exception_ptr settle(std::function<void(std::function<void(std::exception_ptr)>)> operation)
        {
            std::exception_ptr result;
            operation([&](std::exception_ptr e) { result = e; });
            time.settle();
            return result;
        }

        // Declared first because the factory and the runner are built on it.
        testing::ManualTime time;
        TemporaryFolder folder;
        std::filesystem::path iso;
        std::shared_ptr<testing::SimulatedFactory> factory = std::make_shared<testing::SimulatedFactory>(time);
        VMConfig config = testing::makeConfig();
        std::shared_ptr<VMRunner> runner;
        LiveDiscs::Record record;
    };

    TEST_F(LiveDiscsTest, EjectThenInsertAndTheDiscInTheMachine)
    {
        ASSERT_EQ(runner->state(), VMState::running);
        EXPECT_TRUE(LiveDiscs::canHotPlug(*runner, config, 15));
        EXPECT_FALSE(LiveDiscs::canHotPlug(*runner, config, 14));
        auto engine = config;
        // This key makes engineFor choose qemu, which rules out hot plugging even on a host that
        // supports it.
        engine.unknownKeys["engine"] = JSONValue("qemu");
        EXPECT_FALSE(LiveDiscs::canHotPlug(*runner, engine, 15));
        // The record is still empty, so the path comes from the configuration the run started
        // with.
        EXPECT_EQ(LiveDiscs::discPath(*runner, config.id, record), iso.string());

        EXPECT_FALSE(settle([&](auto done) { LiveDiscs::eject(*runner, 15, done); }));
        EXPECT_TRUE(factory->machine->attachedUSBDevices().empty());
        // The eject left the record untouched. Without this entry discPath would still name the
        // installer disc.
        record.record(std::nullopt, config.id);
        EXPECT_EQ(LiveDiscs::discPath(*runner, config.id, record), std::nullopt);

        auto other = folder.path() / "other.iso";
        EXPECT_TRUE(settle([&](auto done) { LiveDiscs::insert(other, *runner, 15, done); })); // no such file
        testing::touch(other);
        EXPECT_FALSE(settle([&](auto done) { LiveDiscs::insert(other, *runner, 15, done); }));
        auto attached = factory->machine->attachedUSBDevices();
        ASSERT_EQ(attached.size(), 1u);
        EXPECT_EQ(attached[0].uuid, LiveDiscs::deviceUUID());
        EXPECT_TRUE(attached[0].diskImage()->readOnly);
        record.record(other.string(), config.id);
        EXPECT_EQ(LiveDiscs::discPath(*runner, config.id, record), other.string());

        // An older host changes nothing and reports nothing.
        EXPECT_FALSE(settle([&](auto done) { LiveDiscs::eject(*runner, 14, done); }));
        EXPECT_EQ(factory->machine->attachedUSBDevices().size(), 1u);
        // With the entry gone, an active VM would report its installer disc again. The empty
        // result below therefore comes from the stopped state.
        record.forget(config.id);
        runner->forceStop([](std::exception_ptr) {});
        time.settle();
        EXPECT_EQ(LiveDiscs::discPath(*runner, config.id, record), std::nullopt);
        EXPECT_FALSE(LiveDiscs::canHotPlug(*runner, config, 15));
    }

}
}
