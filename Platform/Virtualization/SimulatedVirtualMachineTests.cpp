/*
 * Checks what a VirtualMachineConfiguration accepts and how a SimulatedVirtualMachine moves
 * through its states. The machine tests share a Harness that builds one machine on its own
 * MainQueue with a clock the test moves by hand, so nothing waits in real time. An operation is
 * started, the queue is drained, and its completion and the recorded states are then compared with
 * what is expected.
 */
#include "Platform/Testing/TemporaryFolder.h"
#include "Platform/Virtualization/SimulatedVirtualMachine.h"

#include <fstream>
#include <gtest/gtest.h>

namespace qm {
namespace {

    using namespace std::chrono_literals;
    using State = VirtualMachineState;

    // Builds the smallest configuration that passes `validate`, with the CPU count left at its
    // default of 1. The folder must not hold an "NVRAM" file yet, since the variable store is
    // never created over an existing one, so call this once per folder. The 512 MiB also has to
    // fit within the host's memory.
    VirtualMachineConfiguration validConfiguration(const std::filesystem::path& folder)
    {
        VirtualMachineConfiguration configuration;
        configuration.platform = GenericPlatformConfiguration {};
        configuration.bootLoader = EFIBootLoader { EFIVariableStore::create(folder / "NVRAM") };
        configuration.memorySize = 512ull << 20;
        return configuration;
    }

    TEST(VirtualMachineConfiguration, ValidateChecksTheLimits)
    {
        TemporaryFolder folder;
        auto valid = validConfiguration(folder.path());
        EXPECT_NO_THROW(valid.validate());
        // One rule to break: `breakIt` changes a valid copy in a single respect, and `name`
        // identifies the case in a failure message.
        struct Case {
            const char* name;
            std::function<void(VirtualMachineConfiguration&)> breakIt;
        };
        // The numbers sit just beyond a limit: 64 MiB is under the 128 MiB minimum, and 512 MiB
        // plus one byte isn't a whole number of MiB. The kernel path points into the temporary
        // folder, where no such file was made.
        const Case cases[] = {
            { "no boot loader", [](auto& c) { c.bootLoader.reset(); } },
            { "no platform", [](auto& c) { c.platform.reset(); } },
            { "no CPUs", [](auto& c) { c.cpuCount = 0; } },
            { "too many CPUs",
                [](auto& c) { c.cpuCount = VirtualMachineConfiguration::maximumAllowedCPUCount() + 1; } },
            { "too little memory", [](auto& c) { c.memorySize = 64ull << 20; } },
            { "odd memory", [](auto& c) { c.memorySize += 1; } },
            { "missing kernel",
                [&](auto& c) {
                    c.bootLoader = LinuxBootLoader { folder.path() / "Kernel", {}, "" };
                } },
            { "two USB controllers", [](auto& c) { c.usbControllers.resize(2); } },
        };
        for (auto& c : cases) {
            // A fresh copy for each case keeps one broken rule from hiding the next.
            auto broken = valid;
            c.breakIt(broken);
            try {
                broken.validate();
                // Reached only when `validate` let the broken configuration through; the failure
                // isn't fatal, so the remaining cases still run.
                ADD_FAILURE() << c.name;
            } catch (const VirtualizationError& error) {
                EXPECT_EQ(error.domain(), VirtualizationError::frameworkDomain) << c.name;
                EXPECT_EQ(error.code(), 2) << c.name;
            }
        }
    }

    TEST(VirtualMachineConfiguration, IdentifiersStoresAndAttachments)
    {
        TemporaryFolder folder;
        auto id = GenericMachineIdentifier::make();
        // An identifier is 21 bytes, 5 of prefix and 16 of UUID. It has to survive the round trip,
        // while 7 bytes of other text or one extra byte at the end (22) give none.
        EXPECT_EQ(GenericMachineIdentifier::fromData(id.dataRepresentation()), id);
        EXPECT_FALSE(GenericMachineIdentifier::fromData("garbage"));
        EXPECT_FALSE(GenericMachineIdentifier::fromData(id.dataRepresentation() + "x"));

        EFIVariableStore::create(folder.path() / "VARS");
        EXPECT_THROW(EFIVariableStore::create(folder.path() / "VARS"), VirtualizationError); // never replaced
        EXPECT_THROW(DiskImageAttachment::make(folder.path() / "none.img", false), VirtualizationError);
        // The scheme decides: "http" is refused, and "nbd+unix" passes with the address kept
        // unchanged.
        EXPECT_THROW(NetworkBlockDeviceAttachment::make("http://host/x", 15, false), VirtualizationError);
        EXPECT_EQ(
            NetworkBlockDeviceAttachment::make("nbd+unix:///x?socket=/s", 15, true).url, "nbd+unix:///x?socket=/s");

        EXPECT_TRUE(GenericPlatformConfiguration::nestedParameterAllows("Y\n"));
        EXPECT_TRUE(GenericPlatformConfiguration::nestedParameterAllows("1"));
        EXPECT_FALSE(GenericPlatformConfiguration::nestedParameterAllows("N\n"));
        EXPECT_FALSE(GenericPlatformConfiguration::nestedParameterAllows("0"));
    }

    // Holds a machine and what it needs to run. The queue is declared before the machine and the
    // subscription, so it is destroyed after them. The clock and the observer capture `this`, so a
    // Harness must stay where it was made.
    struct Harness {
        TemporaryFolder folder;
        MainQueue queue;
        MainQueue::Clock::time_point now {};
        std::shared_ptr<SimulatedVirtualMachine> machine;
        std::vector<State> observed;
        Subscription subscription;
        Harness()
        {
            // Time stands still until a test changes `now`.
            queue.setClock([this] { return now; });
            auto configuration = validConfiguration(folder.path());
            // These devices give the runtime tests something to work on: a USB controller, a
            // balloon, and a network device at index 0.
            configuration.usbControllers.emplace_back();
            configuration.memoryBalloonDevices = 1;
            configuration.networkDevices.push_back({});
            machine = SimulatedVirtualMachine::make(configuration, queue);
            subscription = machine->observeState([this] { observed.push_back(State(machine->rawState())); });
        }
        // Runs one operation to its end and returns its failure, or null on success. The
        // completion writes to locals of this call, so it has to arrive before the call returns;
        // an operation that needs the clock moved can't be run this way.
        std::exception_ptr run(std::function<void(VirtualMachine::Completion)> operation)
        {
            std::exception_ptr result;
            bool done = false;
            operation([&](std::exception_ptr e) {
                done = true;
                result = e;
            });
            queue.drain();
            // Success and a completion that never came both leave `result` null; this tells them
            // apart.
            EXPECT_TRUE(done);
            return result;
        }
    };

    TEST(SimulatedVirtualMachine, WalksTheFrameworksStates)
    {
        Harness h;
        EXPECT_FALSE(h.run([&](auto done) { h.machine->start(done); }));
        EXPECT_FALSE(h.run([&](auto done) { h.machine->pause(done); }));
        EXPECT_FALSE(h.run([&](auto done) { h.machine->resume(done); }));
        EXPECT_FALSE(h.run([&](auto done) { h.machine->stop(done); }));
        // Four operations give two states each, one on the way and one on arrival, so exactly
        // eight are expected. The initial `stopped` isn't among them because observers aren't
        // called at subscription.
        EXPECT_EQ(h.observed,
            (std::vector<State> { State::starting, State::running, State::pausing, State::paused, State::resuming,
                State::running, State::stopping, State::stopped }));
        // Operations the state doesn't allow fail with the framework's state error.
        auto refused = h.run([&](auto done) { h.machine->pause(done); });
        try {
            std::rethrow_exception(refused);
        } catch (const VirtualizationError& error) {
            EXPECT_EQ(error.code(), int64_t(VirtualizationError::Code::invalidVirtualMachineStateTransition));
        }
        // This refusal is thrown at once, whereas the save below reports its failure through the
        // completion.
        EXPECT_THROW(h.machine->requestStop(), VirtualizationError);
        EXPECT_TRUE(h.run([&](auto done) { h.machine->saveMachineState(h.folder.path() / "s", done); }));
    }

    TEST(SimulatedVirtualMachine, StepsTakeTheirTimeAndTheGuestCanStop)
    {
        Harness h;
        // With a delay set, draining alone no longer finishes a step; the clock has to reach the
        // step's time first.
        h.machine->stepDelay = 2s;
        int guestStops = 0;
        h.machine->setDelegate({ [&] { ++guestStops; }, nullptr });
        bool started = false;
        h.machine->start([&](std::exception_ptr) { started = true; });
        h.queue.drain();
        EXPECT_FALSE(started);
        h.now += 2s;
        h.queue.drain();
        EXPECT_TRUE(started);
        // The request returns before the guest has stopped. Another two seconds bring the machine
        // to `stopped`, and the delegate hears of it exactly once.
        h.machine->requestStop();
        h.now += 2s;
        h.queue.drain();
        EXPECT_EQ(guestStops, 1);
        EXPECT_EQ(State(h.machine->rawState()), State::stopped);
    }

    TEST(SimulatedVirtualMachine, RuntimeDevices)
    {
        Harness h;
        // The attachment is filled in directly, without the address check in `make`. The UUID
        // matters here, as detaching finds the device by it.
        StorageDeviceConfiguration disc { StorageDeviceKind::usbMassStorage, NetworkBlockDeviceAttachment {},
            UUID::random(), {} };
        EXPECT_TRUE(h.run([&](auto done) { h.machine->attachUSBMassStorage(disc, done); })); // not running
        h.run([&](auto done) { h.machine->start(done); });
        EXPECT_FALSE(h.run([&](auto done) { h.machine->attachUSBMassStorage(disc, done); }));
        EXPECT_EQ(h.machine->attachedUSBDevices().size(), 1u);
        EXPECT_FALSE(h.run([&](auto done) { h.machine->detachUSBMassStorage(*disc.uuid, done); }));
        // The first detach removed the device, so the same UUID is no longer found.
        EXPECT_TRUE(h.run([&](auto done) { h.machine->detachUSBMassStorage(*disc.uuid, done); }));

        h.machine->setBalloonTargetMemorySize(256ull << 20);
        EXPECT_EQ(h.machine->balloonTargetMemorySize(), 256ull << 20);
        h.machine->setNetworkAttachment(0, NetworkAttachment::none);
        EXPECT_EQ(h.machine->networkAttachment(0), NetworkAttachment::none);
    }

}
}
