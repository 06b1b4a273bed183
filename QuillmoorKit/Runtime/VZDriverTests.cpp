/*
 * Checks the in-process driver against a simulated machine, and the factory's choice of engine.
 * Most driver tests put machine and driver on the queue of one ManualTime, so nothing posted there
 * arrives until settle() runs it, and a test can look at the moment before. The test of make()
 * works on a real temporary folder and replaces the process-wide console sessions, which it must
 * put back.
 */
#include "Platform/Virtualization/VirtualizationError.h"
#include "QuillmoorKit/Rules/VMProblem.h"
#include "QuillmoorKit/Runtime/EngineDriverFactory.h"
#include "QuillmoorKit/Runtime/RuntimeTestSupport.h"
#include "QuillmoorKit/Runtime/VZDriver.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

    using testing::ManualTime;

    // Machine and driver share the queue, so a single settle() carries an event from the machine
    // to the test's callback. The default host version, 15, is the lowest at which hot-plugging
    // can be offered.
    std::shared_ptr<VZDriver> driverFor(
        ManualTime& time, VirtualMachineConfiguration configuration, int64_t hostMajor = 15)
    {
        return VZDriver::wrap(
            SimulatedVirtualMachine::make(std::move(configuration), time.queue), GuestOS::linux, hostMajor, time.queue);
    }

    TEST(VZDriver, MapsTheFrameworksRawStates)
    {
        // The position in the array is the raw value, so the order of the entries is what is being
        // tested.
        const VMState expected[]
            = { VMState::stopped, VMState::running, VMState::paused, VMState::error, VMState::starting,
                  VMState::pausing, VMState::resuming, VMState::stopping, VMState::saving, VMState::restoring };
        for (int raw = 0; raw < 10; ++raw)
            EXPECT_EQ(VZDriver::mapState(raw), expected[raw]) << raw;
        // Includes the nearest values outside the range on both sides, -1 and 10.
        for (int raw : { -1, 10, 11, 1000 })
            EXPECT_EQ(VZDriver::mapState(raw), VMState::error) << raw;
    }

    // The machine here can't save a running guest, so the reason is the engine's whatever the
    // devices (the framework's device rules never hold), and it is one sentence.
    TEST(VZDriver, SaveReasonIsTheEnginesWhateverTheDevices)
    {
        ManualTime time;
        StorageDeviceConfiguration usb { StorageDeviceKind::usbMassStorage, NetworkBlockDeviceAttachment {}, {}, {} };
        auto clipboard = ConsoleDeviceConfiguration { { { ConsoleDeviceConfiguration::spiceAgentPortName, true } } };
        // Each entry changes a fresh configuration, so devices don't add up from one round to the
        // next; the first leaves it empty as the baseline.
        std::vector<std::function<void(VirtualMachineConfiguration&)>> arrangements {
            [](auto&) {},
            [&](auto& c) { c.storageDevices.push_back(usb); },
            [&](auto& c) { c.serialPorts.push_back({}); },
            [&](auto& c) { c.consoleDevices.push_back(clipboard); },
            [&](auto& c) {
                c.directorySharingDevices.push_back({ "rosetta", {} });
            },
        };
        for (size_t k = 0; k < arrangements.size(); ++k) {
            VirtualMachineConfiguration configuration;
            arrangements[k](configuration);
            // The sentence is spelled out instead of taken from cannotSaveMessage, so a change of
            // the wording shows up here. The streamed index tells which arrangement failed.
            EXPECT_EQ(driverFor(time, configuration)->saveRestoreUnavailableReason(),
                "The engine this VM runs in can't save its state while it's running, so shut it down first.")
                << k;
        }
    }

    // Each condition is dropped in turn: a controller on 15 gives true, the same controller on 14
    // gives false, and 15 without a controller gives false. Comparing the optional with false also
    // rules out "unknown", since an empty optional doesn't equal false.
    TEST(VZDriver, HotPlugNeedsAControllerAndANewEnoughHost)
    {
        ManualTime time;
        VirtualMachineConfiguration withController;
        withController.usbControllers.emplace_back();
        EXPECT_EQ(driverFor(time, withController)->hotPlugDiscSupport(), true);
        EXPECT_EQ(driverFor(time, withController, 14)->hotPlugDiscSupport(), false);
        EXPECT_EQ(driverFor(time, {})->hotPlugDiscSupport(), false);
    }

    // The results arrive in call order: missing file, unsupported restore, unsupported save, then
    // the refusal while running.
    TEST(VZDriver, RestoreChecksStateThenFileAndSaveIsUnsupported)
    {
        ManualTime time;
        TemporaryFolder folder;
        auto file = folder.path() / "SavedState.vzvmsave";
        auto driver = driverFor(time, {});
        std::vector<std::exception_ptr> results;
        auto collect = [&](std::exception_ptr e) { results.push_back(e); };

        // The file is looked for during the call, not when the completion runs. Creating it on the
        // next line, before the queue has run, therefore doesn't change this first result.
        driver->restoreState(file, collect);
        testing::touch(file);
        driver->restoreState(file, collect);
        driver->saveState(file, collect);
        driver->start({}, [](std::exception_ptr) {});
        // Needed before the last restore: it lets the machine reach raw state 1, which the
        // expected message quotes.
        time.settle();
        driver->restoreState(folder.path() / "missing", collect);
        time.settle();
        // An assertion that ends the test, because the code below indexes the results.
        ASSERT_EQ(results.size(), 4u);

        // Gives nothing for an exception of another type, so the assertions on its result also
        // check the type. The pointer must hold an exception: rethrowing a null one is undefined.
        auto problem = [](std::exception_ptr e) -> std::optional<VMProblem> {
            try {
                std::rethrow_exception(e);
            } catch (const VMProblem& p) {
                return p;
            } catch (...) {
                return std::nullopt;
            }
        };
        auto missing = problem(results[0]);
        ASSERT_TRUE(missing);
        EXPECT_EQ(missing->title(), "Couldn't Resume Saved State");
        EXPECT_EQ(missing->message(), VZDriver::missingFileMessage);
        EXPECT_EQ(missing->recovery(), VMProblem::Recovery::discardSavedState());
        EXPECT_EQ(missing->underlying(), file.string());
        // The restore with the file in place and the save fail alike. An exception of any other
        // type isn't caught here and fails the test.
        for (size_t i : { 1, 2 }) {
            try {
                std::rethrow_exception(results[i]);
            } catch (const VirtualizationError& e) {
                EXPECT_EQ(e.domain(), VirtualizationError::cocoaDomain);
                EXPECT_EQ(e.code(), 3328);
            }
        }
        // A running machine is refused even though the file is missing.
        auto running = problem(results[3]);
        ASSERT_TRUE(running);
        EXPECT_EQ(running->message(), VZDriver::notStoppedMessage);
        EXPECT_EQ(running->underlying(), "VZVirtualMachine.state = 1 before restore");
    }

    // Follows events from the machine through the queue to the callbacks, then drops the driver
    // with a report outstanding.
    TEST(VZDriver, CallbacksArriveOnTheQueueWithAFreshStateAndStopWithTheDriver)
    {
        ManualTime time;
        auto machine = SimulatedVirtualMachine::make({}, time.queue);
        auto driver = VZDriver::wrap(machine, GuestOS::linux, 15, time.queue);
        std::vector<VMState> states;
        int stops = 0;
        driver->setOnStateChange([&](VMState state) { states.push_back(state); });
        // Counts guest stops; a stop with an error would add 0.
        driver->setOnStop([&](VMStopReason reason) { stops += reason.kind == VMStopReason::Kind::guest; });
        driver->start({}, [](std::exception_ptr) {});
        EXPECT_TRUE(states.empty()); // never inside the machine's own notification
        time.settle();
        EXPECT_EQ(states, (std::vector<VMState> { VMState::starting, VMState::running }));
        // Both reports read the state when they run, not the state of their event.
        machine->simulateRawState(2);
        machine->simulateRawState(1);
        time.settle();
        // The change to 2 and back to 1 leaves two more entries, both `running`. `paused` doesn't
        // appear, because the machine was back at 1 before either task ran.
        EXPECT_EQ(
            states, (std::vector<VMState> { VMState::starting, VMState::running, VMState::running, VMState::running }));
        machine->simulateGuestPowerOff();
        // The test still holds the machine, so only the driver goes away. Its weak pointer can't
        // be locked when the queue runs, and the count stays 0.
        driver.reset();
        time.settle();
        EXPECT_EQ(stops, 0);
    }

    // Three failing builds: a Linux guest with the console on, the same guest with it off, and a
    // macOS guest with it on. Only the first may touch the sessions.
    TEST(VZDriver, MakeClosesTheConsoleSessionOfAFailedBuild)
    {
        TemporaryFolder folder;
        VMBundle bundle(folder.path() / "VM.quillmoor");
        std::filesystem::create_directories(bundle.url()); // no Disk.img: the build fails
        std::vector<std::string> events;
        // This is the process-wide object, not a copy, so the closures set below are the ones
        // make() calls.
        auto& sessions = VZDriver::serialConsoleSessions();
        sessions.attach = [&](const UUID&) {
            events.push_back("attach");
            return std::optional<SerialPortAttachment>(SerialPortAttachment { 3, 4 });
        };
        sessions.detach = [&](const UUID&) { events.push_back("detach"); };

        auto config = testing::makeConfig();
        config.setSerialConsole(true);
        EXPECT_THROW(VZDriver::make(bundle, config), VirtualizationError);
        // The order matters as well as the count: the session is opened before the build and
        // closed after it fails.
        EXPECT_EQ(events, (std::vector<std::string> { "attach", "detach" }));

        events.clear();
        config.setSerialConsole(false);
        EXPECT_THROW(VZDriver::make(bundle, config), VirtualizationError);
        // Here the setting is on and the kind of guest alone keeps attach() from being called.
        auto mac = testing::makeConfig(GuestOS::macOS);
        mac.setSerialConsole(true);
        EXPECT_THROW(VZDriver::make(bundle, mac), VMConfigurationBuilder::BuildError);
        EXPECT_TRUE(events.empty());
        // The closures refer to locals of this test and would dangle in the static object once it
        // returns. The EXPECT checks above don't end the test on failure, so this line is still
        // reached.
        sessions = {};
    }

    // A Linux guest goes to `vz` unless its "engine" key says "qemu"; a Windows guest goes to
    // `qemu` without any key.
    TEST(EngineDriverFactory, PicksTheEngineByGuestAndSetting)
    {
        auto linux = testing::makeConfig();
        EXPECT_EQ(EngineDriverFactory::engineFor(linux), EngineDriverFactory::Engine::vz);
        EXPECT_EQ(
            EngineDriverFactory::engineFor(testing::makeConfig(GuestOS::windows)), EngineDriverFactory::Engine::qemu);
        linux.unknownKeys["engine"] = JSONValue("qemu");
        EXPECT_EQ(EngineDriverFactory::engineFor(linux), EngineDriverFactory::Engine::qemu);
        // Overwrites the key on the same configuration, showing that the answer follows the
        // current value and isn't remembered.
        linux.unknownKeys["engine"] = JSONValue("vz");
        EXPECT_EQ(EngineDriverFactory::engineFor(linux), EngineDriverFactory::Engine::vz);

        EXPECT_EQ(EngineDriverFactory::engineSaveRestoreUnavailableReason(GuestOS::windows),
            "Windows VMs can't be suspended yet. Shut down Windows first.");
        // Checks only that the Windows wording doesn't leak into the text for another guest.
        EXPECT_EQ(
            EngineDriverFactory::engineSaveRestoreUnavailableReason(GuestOS::linux).find("Windows"), std::string::npos);
    }

}
}
