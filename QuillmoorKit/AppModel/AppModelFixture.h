#pragma once

#include "Platform/Concurrency/SerialQueue.h"
#include "Platform/Testing/MainQueuePump.h"
#include "Platform/Testing/OwnMounts.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/AppModel/AppModelTestSupport.h"
#include "QuillmoorKit/Downloads/AppPreferences.h"
#include "QuillmoorKit/Runtime/RuntimeTestSupport.h"

#include <fstream>
#include <gtest/gtest.h>

namespace qm::testing {

using namespace std::chrono_literals;

// The framework driver whose saved states are files: saving writes one, restoring needs one.
// Either fails when the test cues it.
struct CueDriver : VirtualMachineDriver {
    struct Cues {
        std::exception_ptr save, restore;
        std::optional<std::string> saveObstacle;
    };
    CueDriver(std::shared_ptr<VirtualMachineDriver> inner, Cues& cues, MainQueue& queue)
        : inner(std::move(inner))
        , cues(cues)
        , queue(queue)
    {
    }
    VMState state() const override { return restoredPaused ? VMState::paused : inner->state(); }
    void setOnStateChange(std::function<void(VMState)> callback) override
    {
        onState = callback;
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
    std::optional<std::string> saveRestoreUnavailableReason() override { return cues.saveObstacle; }
    std::optional<bool> hotPlugDiscSupport() const override { return inner->hotPlugDiscSupport(); }
    void start(VMStartOptions options, Completion completion) override { inner->start(options, completion); }
    void requestStop(Completion completion) override { inner->requestStop(completion); }
    void forceStop(Completion completion) override { inner->forceStop(completion); }
    void pause(Completion completion) override { inner->pause(completion); }
    void resume(Completion completion) override
    {
        if (!restoredPaused)
            return inner->resume(completion);
        // A restored machine resumes by starting the simulated one.
        restoredPaused = false;
        inner->start({}, completion);
    }
    void saveState(const std::filesystem::path& url, Completion completion) override
    {
        auto error = cues.save;
        queue.async([url, completion, error] {
            if (!error)
                std::ofstream(url) << "saved machine";
            completion(error);
        });
    }
    void restoreState(const std::filesystem::path& url, Completion completion) override
    {
        auto error = cues.restore;
        if (!error && !std::filesystem::exists(url))
            error = std::make_exception_ptr(std::runtime_error("no saved state"));
        queue.async([this, completion, error] {
            if (!error) {
                restoredPaused = true;
                if (onState)
                    onState(VMState::paused);
            }
            completion(error);
        });
    }
    std::shared_ptr<VirtualMachineDriver> inner;
    Cues& cues;
    MainQueue& queue;
    std::function<void(VMState)> onState;
    bool restoredPaused = false;
};

struct CueFactory : SimulatedFactory {
    using SimulatedFactory::SimulatedFactory;
    CueDriver::Cues cues;
    std::shared_ptr<VirtualMachineDriver> makeDriver(const VMBundle& bundle, const VMConfig& config) override
    {
        return std::make_shared<CueDriver>(SimulatedFactory::makeDriver(bundle, config), cues, time.queue);
    }
};

// A library model over a temporary library, the simulated engine, a scripted person and a
// clock the test moves.
struct AppModelFixture : ::testing::Test {
    TemporaryFolder folder;
    ManualTime time;
    MemoryPreferences preferences;
    // The model's store instead of `preferences`, where a test needs one on disk.
    Preferences* modelPreferences = nullptr;
    ScriptedPrompter prompter;
    RecordingWindows windows;
    VMActivity activity { time.queue };
    SerialQueue background { "app.tarnwell.quillmoor.test.background" };
    ImageCache cache { folder.path() / "Images" };
    ImageDownloader downloader { cache, HTTPTransport::make(), time.queue };
    std::shared_ptr<InstallCoordinator> installs
        = InstallCoordinator::make({ downloader, cache, HTTPTransport::make(), time.queue, background, preferences });
    std::shared_ptr<CueFactory> factory = std::make_shared<CueFactory>(time);
    MainQueuePump pump { time.queue };
    std::shared_ptr<AppModel> model;
    // Unknown: copies go ahead without the full-copy question, automatic snapshots only after a test clone.
    std::optional<bool> clones;
    std::optional<OwnMounts::Tmpfs> smallDisk;

    std::filesystem::path libraryFolder() const { return folder.path() / "Library"; }
    // The library on a small disk of the test's own, of 4 MB, while the test lives: for a test in a
    // mount namespace of its own (OwnMounts::entered).
    bool libraryOnASmallDisk() { return smallDisk.emplace(libraryFolder(), "4m").mounted; }

    void SetUp() override
    {
        std::filesystem::create_directories(libraryFolder());
        AppPreferences::setLibraryPath(preferences, libraryFolder());
    }
    void TearDown() override
    {
        if (model) {
            settle();
            EXPECT_EQ(model->runningTasks(), 0) << "model tasks left running";
        }
    }

    // Settled unless `settled` is false: then the library is still loading.
    void makeModel(
        HostInfo host = { 8, 16384, CPUArch::arm64, OSVersion {} }, bool watchFolders = false, bool settled = true)
    {
        model = AppModel::make({ .prompter = prompter,
            .windows = windows,
            .preferences = modelPreferences ? *modelPreferences : static_cast<Preferences&>(preferences),
            .queue = time.queue,
            .activity = activity,
            .installs = installs,
            .driverFactory = factory,
            .host = host,
            .userInitiated = &background,
            .utility = &background,
            .sleepCoordinator = nullptr,
            .watchFolders = watchFolders,
            .listedIdentities = folder.path() / "ListedIdentities.json" });
        model->now = [this] { return time.date; };
        // The copies these tests make by hand are whole before the library is read.
        model->copySettling = {};
        model->volumeSupportsCloning = [this](const std::filesystem::path&) { return clones; };
        model->availableCapacity
            = [](const std::filesystem::path&) { return std::optional<int64_t>(1'000'000'000'000); };
        model->services.engineNeededProblem = [](const VMConfig&) { return std::optional<VMProblem>(); };
        if (settled)
            settle();
    }

    // Runs the main queue, moving the clock by `step` whenever it waits, until the condition holds.
    bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds step = 10ms,
        std::chrono::seconds timeout = 20s)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            pump.runUntil(condition, 5ms);
            if (condition())
                return true;
            time.advance(step);
        }
        return condition();
    }
    // Until every model task ended.
    void settle(std::chrono::milliseconds step = 10ms)
    {
        EXPECT_TRUE(
            runUntil([&] { return (!model || model->runningTasks() == 0) && !time.queue.hasReadyWork(); }, step));
    }

    VMConfig config(GuestOS guest = GuestOS::linux, std::string name = "Test VM")
    {
        auto made = makeConfig(guest, name);
        made.spec.arch = guest == GuestOS::macOS ? CPUArch::arm64 : CPUArch::x86_64;
        if (guest == GuestOS::macOS) {
            made.spec.memoryMB = 8192;
            made.spec.diskGB = 64;
        }
        made.createdAt = time.date;
        return made;
    }
    VMBundle addBundle(const VMConfig& config, std::optional<std::filesystem::path> at = std::nullopt)
    {
        return VMBundle::create(config, at ? *at : libraryFolder() / (config.name() + ".quillmoor"));
    }
    std::shared_ptr<VMItem> item(const std::string& name) const
    {
        for (auto& item : model->itemList())
            if (item->name() == name)
                return item;
        return nullptr;
    }
    void reload()
    {
        model->spawn(model->reloadLibrary());
        settle();
    }
    void writeSavedState(const VMBundle& bundle, const VMConfig& config)
    {
        std::ofstream(bundle.savedState()) << "saved machine";
        bundle.writeSavedStateInfo({ time.date, config.hardwareFingerprint(), "15.0", std::nullopt });
        // Test disks are nearly empty: as if the person had already chosen to resume this state.
        AppPreferences::setEmptyDiskAcknowledged(preferences, config.id, time.date);
    }
};

}
