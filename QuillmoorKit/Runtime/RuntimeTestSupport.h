#pragma once

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Platform/Virtualization/SimulatedVirtualMachine.h"
#include "QuillmoorKit/Runtime/VZDriver.h"

#include <chrono>
#include <filesystem>
#include <fstream>

namespace qm::testing {

// A main queue and a wall clock that tests move together by hand.
struct ManualTime {
    MainQueue queue;
    MainQueue::Clock::time_point tick = MainQueue::Clock::time_point {} + std::chrono::hours(1);
    Date date = Date {} + std::chrono::hours(24 * 365 * 56);

    ManualTime()
    {
        queue.setClock([this] { return tick; });
    }
    void advance(std::chrono::milliseconds by)
    {
        // Step through due work so each timer sees the time it was due at.
        auto end = tick + by;
        queue.drain();
        while (auto due = queue.nextDueTime()) {
            if (*due > end)
                break;
            date += std::chrono::duration_cast<Date::duration>(*due - tick);
            tick = std::max(tick, *due);
            queue.drain();
        }
        date += std::chrono::duration_cast<Date::duration>(end - tick);
        tick = end;
        queue.drain();
    }
    void settle() { queue.drain(); }
};

inline VMConfig makeConfig(GuestOS guest = GuestOS::linux, std::string name = "Test VM")
{
    VMSpec spec { std::move(name), guest, CPUArch::x86_64, 2, 2048, 20 };
    return VMConfig(UUID::random(), spec, DisplaySettings { 1280, 800, 144 });
}

inline void touch(const std::filesystem::path& path, std::string_view bytes = {})
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Hands out simulated machines wrapped in the framework driver, and keeps the last one made.
struct SimulatedFactory : VirtualMachineDriverFactory {
    explicit SimulatedFactory(ManualTime& time)
        : time(time)
    {
    }
    std::shared_ptr<VirtualMachineDriver> makeDriver(const VMBundle&, const VMConfig& config) override
    {
        ++made;
        if (failure)
            std::rethrow_exception(failure);
        VirtualMachineConfiguration configuration = base;
        configuration.storageDevices = devices;
        machine = SimulatedVirtualMachine::make(configuration, time.queue);
        machine->stepDelay = stepDelay;
        machine->script = script;
        lastConfig = config;
        return VZDriver::wrap(machine, config.guest(), 15, time.queue);
    }
    ManualTime& time;
    std::exception_ptr failure;
    SimulatedVirtualMachine::Script script;
    VirtualMachineConfiguration base;
    MainQueue::Clock::duration stepDelay {};
    std::vector<StorageDeviceConfiguration> devices;
    std::shared_ptr<SimulatedVirtualMachine> machine;
    std::optional<VMConfig> lastConfig;
    int made = 0;
};

}
