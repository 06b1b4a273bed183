#pragma once

#include "Platform/Concurrency/MainQueue.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Platform/Virtualization/SimulatedVirtualMachine.h"
#include "QuillmoorKit/Runtime/LibraryModel.h"
#include "QuillmoorKit/Runtime/VMWindowSystem.h"
#include "QuillmoorKit/Runtime/VZDriver.h"

#include <chrono>
#include <filesystem>
#include <fstream>

namespace qm::testing {

// A main queue and a wall clock that tests move together by hand.
struct ManualTime {
    // Declared first because the constructor hands it a clock that reads `tick`; the queue and
    // both times then move together only through `advance`.
    MainQueue queue;
    MainQueue::Clock::time_point tick = MainQueue::Clock::time_point {} + std::chrono::hours(1);
    Date date = Date {} + std::chrono::hours(24 * 365 * 56);

    ManualTime()
    {
        // The clock captures this object's address, so a ManualTime has to stay where it was built
        // for as long as the queue is in use.
        queue.setClock([this] { return tick; });
    }
    // Moves both clocks to the end of the span, stopping at each due time on the way. With timers
    // due after 3 s and 8 s, advancing by 10 s moves time by 3 s, then 5 s, then 2 s, and the
    // first timer reads a clock that shows 3 s.
    void advance(std::chrono::milliseconds by)
    {
        // Step through due work so each timer sees the time it was due at.
        auto end = tick + by;
        // Work that is already due may set timers of its own, so it runs before the first due time
        // is looked up.
        queue.drain();
        while (auto due = queue.nextDueTime()) {
            // A timer due exactly at the end still runs within this call; a later one is left for
            // the next.
            if (*due > end)
                break;
            // Work sent from another thread meanwhile is due at once: no time passes for it.
            if (*due > tick) {
                date += std::chrono::duration_cast<Date::duration>(*due - tick);
                tick = *due;
            }
            // What runs here may add more timers inside the span. The loop asks for the next due
            // time again, so a timer that re-arms itself fires as often as the span allows.
            queue.drain();
        }
        // Covers the stretch after the last timer, or the whole span if none was due.
        date += std::chrono::duration_cast<Date::duration>(end - tick);
        tick = end;
        queue.drain();
    }
    // Runs due work without moving time. A machine whose `stepDelay` is above zero therefore stays
    // in the middle of its transition until `advance` covers the delay.
    void settle() { queue.drain(); }
};

// Each call draws a new identifier, so two configurations with the same name still count as
// different VMs.
inline VMConfig makeConfig(GuestOS guest = GuestOS::linux, std::string name = "Test VM")
{
    VMSpec spec { std::move(name), guest, CPUArch::x86_64, 2, 2048, 20 };
    return VMConfig(UUID::random(), spec, DisplaySettings { 1280, 800, 144 });
}

// Opening the stream empties an existing file, so the file ends up holding just `bytes`. The
// parent folder has to exist already: a failed open isn't reported, and a test would only notice
// the absent file.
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
    // Reads the fields at the moment of the call. Changing `script`, `stepDelay`, `base` or
    // `devices` later affects the next machine only; one that already exists is changed through
    // `machine`.
    std::shared_ptr<VirtualMachineDriver> makeDriver(const VMBundle&, const VMConfig& config) override
    {
        // Counted before the failure check, so attempts that throw are included.
        ++made;
        // A set `failure` leaves `machine` and `lastConfig` as the previous successful call left
        // them.
        if (failure)
            std::rethrow_exception(failure);
        VirtualMachineConfiguration configuration = base;
        // Replaces whatever storage `base` lists; disks for a test belong in `devices`.
        configuration.storageDevices = devices;
        machine = SimulatedVirtualMachine::make(configuration, time.queue);
        machine->stepDelay = stepDelay;
        machine->script = script;
        lastConfig = config;
        return VZDriver::wrap(machine, config.guest(), 15, time.queue);
    }
    // Held by reference, so the ManualTime must outlive the factory and the machines that run on
    // its queue.
    ManualTime& time;
    std::exception_ptr failure;
    SimulatedVirtualMachine::Script script;
    VirtualMachineConfiguration base;
    MainQueue::Clock::duration stepDelay {};
    std::vector<StorageDeviceConfiguration> devices;
    // Shared with the driver, so a test can steer the machine while a runner is using it.
    std::shared_ptr<SimulatedVirtualMachine> machine;
    std::optional<VMConfig> lastConfig;
    int made = 0;
};

// The framework driver with its machine's state declared savable, so that the control rules
// offer a suspend.
struct SavableDriver : VirtualMachineDriver {
    // `inner` must not be null, since the forwarding methods use it unchecked.
    explicit SavableDriver(std::shared_ptr<VirtualMachineDriver> inner)
        : inner(std::move(inner))
    {
    }
    VMState state() const override { return inner->state(); }
    void setOnStateChange(std::function<void(VMState)> callback) override
    {
        inner->setOnStateChange(std::move(callback));
    }
    void setOnStop(std::function<void(VMStopReason)> callback) override { inner->setOnStop(std::move(callback)); }
    void setOnHeldForRoom(std::function<void(std::optional<std::filesystem::path>)> callback) override
    {
        inner->setOnHeldForRoom(std::move(callback));
    }
    void setOnGuestSignal(std::function<void(const std::string&)> callback) override
    {
        inner->setOnGuestSignal(std::move(callback));
    }
    std::shared_ptr<VirtualMachine> virtualMachine() const override { return inner->virtualMachine(); }
    std::shared_ptr<QEMUSession> engineSession() const override { return inner->engineSession(); }
    // The one answer not taken from `inner`. Saving and restoring themselves are still forwarded,
    // so their outcome is the wrapped driver's.
    std::optional<std::string> saveRestoreUnavailableReason() override { return std::nullopt; }
    std::optional<bool> hotPlugDiscSupport() const override { return inner->hotPlugDiscSupport(); }
    void start(VMStartOptions options, Completion completion) override { inner->start(options, completion); }
    void requestStop(Completion completion) override { inner->requestStop(completion); }
    void forceStop(Completion completion) override { inner->forceStop(completion); }
    void pause(Completion completion) override { inner->pause(completion); }
    void resume(Completion completion) override { inner->resume(completion); }
    void saveState(const std::filesystem::path& url, Completion completion) override
    {
        inner->saveState(url, completion);
    }
    void restoreState(const std::filesystem::path& url, Completion completion) override
    {
        inner->restoreState(url, completion);
    }
    std::shared_ptr<VirtualMachineDriver> inner;
};

// Wraps the driver after the base factory has made it, so `made`, `machine` and `lastConfig` work
// as before, and a set `failure` throws before a wrapper exists.
struct SavableFactory : testing::SimulatedFactory {
    using SimulatedFactory::SimulatedFactory;
    std::shared_ptr<VirtualMachineDriver> makeDriver(const VMBundle& bundle, const VMConfig& config) override
    {
        return std::make_shared<SavableDriver>(SimulatedFactory::makeDriver(bundle, config));
    }
};

// A library model whose lists, disposable runs, space problem and installs a test sets.
struct FakeLibrary : LibraryModel {
    // Filling these lists notifies nobody; a test calls `changed()` afterwards if observers should
    // hear of it.
    std::vector<std::shared_ptr<VMItem>> library, disposable;
    std::vector<VMItem::InstallPhase> installs;
    std::optional<VMProblem> spaceProblem;
    std::vector<std::pair<VMAction, UUID>> performed;
    // Counts upwards so that each `changed()` publishes a value different from the last.
    Observable<uint64_t> revision { 0 };

    std::vector<std::shared_ptr<VMItem>> items() const override { return library; }
    std::vector<std::shared_ptr<VMItem>> disposableItems() const override { return disposable; }
    bool isDisposable(const UUID& id) const override
    {
        for (auto& item : disposable)
            if (item->id() == id)
                return true;
        return false;
    }
    // Records each action in order but carries out only a resume, whose error is dropped. For
    // other actions a test checks `performed` rather than the runner's state.
    void perform(VMAction action, const std::shared_ptr<VMItem>& item) override
    {
        performed.emplace_back(action, item->id());
        if (action == VMAction::resume)
            item->runner()->resume([](std::exception_ptr) {});
    }
    std::optional<VMProblem> checkSpaceToSuspend(const VMItem&) const override { return spaceProblem; }
    std::vector<VMItem::InstallPhase> installPhases() const override { return installs; }
    // The parameter hides the method of the same name, so the lambda calls the observer's callback
    // and does not bump the revision again.
    Subscription observe(std::function<void()> changed) override
    {
        return revision.subscribe([changed](const uint64_t&) { changed(); });
    }
    // Tells observers that a list or the installs changed.
    void changed() { revision.set(revision.get() + 1); }
};

// VM windows as a test arranges them, with hand-delivered input.
struct FakeWindows : VMWindowSystem {
    std::set<UUID> windows;
    std::optional<UUID> front;
    std::function<bool(const WindowInputEvent&)> inputHandler;
    std::function<void()> windowChangeHandler;
    std::vector<UUID> captured;

    bool hasWindow(const UUID& vm) const override { return windows.count(vm) != 0; }
    // Needs both a front VM and an open window for it. With `front` set to a VM that isn't in
    // `windows`, this is false while `keyWindowVM` still names the VM.
    bool isInFront(const UUID& vm) const override { return front == vm && hasWindow(vm); }
    std::optional<UUID> keyWindowVM() const override { return front; }
    // Holds one handler at a time: a second call replaces the first. The subscription points back
    // to this object, which must outlive it.
    Subscription monitorInput(std::function<bool(const WindowInputEvent&)> handler) override
    {
        inputHandler = std::move(handler);
        return Subscription([this] { inputHandler = nullptr; });
    }
    Subscription observeWindowChanges(std::function<void()> changed) override
    {
        windowChangeHandler = std::move(changed);
        return Subscription([this] { windowChangeHandler = nullptr; });
    }
    // The run-time controllers never ask.
    Subscription observeOpenWindows(std::function<void()>) override { return {}; }
    // Keeps repeats and order, so a test can count the requests for each VM.
    void captureThumbnail(const UUID& vm) override { captured.push_back(vm); }
};

}
