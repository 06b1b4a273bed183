/*
 * Takes one VM through a whole life on a real emulator process: listed, snapshotted, started, its
 * sound tapped, restored while running, started again and force stopped. The fixture owns the
 * queue, the pump and what the model refers to, while the test makes the model itself. Requests to
 * the model finish as queue tasks, so the steps that schedule work pump the queue until a state or
 * a task count is reached before they check the outcome. The steps build on each other: the
 * restore needs the snapshot taken first and the run begun after it.
 */
#include "Platform/Core/FileIO.h"
#include "Platform/Testing/MainQueuePump.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/AppModel/AppModel.h"
#include "QuillmoorKit/AppModel/AppModelTestSupport.h"
#include "QuillmoorKit/Downloads/AppPreferences.h"
#include "QuillmoorKit/Engine/QEMUEngine.h"
#include "QuillmoorKit/Engine/QEMUVMFactory.h"
#include "QuillmoorKit/EngineDriver/QEMUDriver.h"
#include "QuillmoorKit/EngineDriver/QEMUSession.h"
#include "QuillmoorKit/EngineDriver/RealQEMUTestEngine.h"
#include "QuillmoorKit/Runtime/EngineDriverFactory.h"
#include "QuillmoorKit/Runtime/RuntimeTestSupport.h"
#include "QuillmoorKit/Snapshots/SnapshotStore.h"

#include <atomic>
#include <gtest/gtest.h>

namespace qm::testing {
namespace {

    namespace fs = std::filesystem;
    using namespace std::chrono_literals;

    // Reads the bundle through a store of its own, so it shows what is on disk and not what the
    // model believes. Sorting makes comparisons independent of the store's order.
    std::vector<std::string> snapshotNames(const VMBundle& bundle)
    {
        std::vector<std::string> names;
        for (auto& snapshot : SnapshotStore { bundle, FileCloner {} }.list())
            names.push_back(snapshot.name);
        std::sort(names.begin(), names.end());
        return names;
    }

    // The library model over a real clock and the shared pools, with a VM of the system's QEMU
    // (firmware only, under TCG) in an engine folder made for the test.
    class RealQEMUAppModel : public ::testing::Test {
    protected:
        void SetUp() override
        {
            // Skipping returns from here, so nothing below is set up and the test body doesn't
            // run.
            if (auto missing = RealQEMUTestEngine::missingPeer())
                GTEST_SKIP() << *missing;
            engine.install(queue);
            // Set before the test makes its model, which is given these same preferences.
            AppPreferences::setLibraryPath(preferences, library);
        }

        void TearDown() override
        {
            // Runs after a skip too, when no model was made.
            if (model) {
                // A running task keeps the model alive and needs the queue, so the tasks must end
                // before the fixture's members go.
                EXPECT_TRUE(pump.runUntil([&] { return model->runningTasks() == 0; }, 60s));
            }
        }

        TemporaryFolder folder;
        RealQEMUTestEngine engine { folder.path() };
        fs::path library = folder.path() / "Library";
        MainQueue queue;
        MainQueuePump pump { queue };
        MemoryPreferences preferences;
        ScriptedPrompter prompter;
        RecordingWindows windows;
        VMActivity activity { queue };
        SerialQueue hashing { "app.tarnwell.quillmoor.test.hashing" };
        ImageCache cache { folder.path() / "Images" };
        ImageDownloader downloader { cache, HTTPTransport::make(), queue };
        std::shared_ptr<InstallCoordinator> installs
            = InstallCoordinator::make({ downloader, cache, HTTPTransport::make(), queue, hashing, preferences });
        // Declared last so that this reference is dropped first: the model holds references to the
        // queue, prompter, windows, preferences and activity above.
        std::shared_ptr<AppModel> model;
    };

    TEST_F(RealQEMUAppModel, StartsSnapshotsRestoresAndStopsAnEngineVM)
    {
        auto settings = QEMUVMFactory::linuxMachineConfig("Box", std::nullopt, 1, 1024);
        settings.audio = QEMUAudioMode::output;
        settings.guestAgent = false;
        // The bundle must exist before the model is made: the first reload lists it, and with
        // folder watching off nothing would notice it later.
        QEMUVMFactory::create(library / "Box.quillmoor", settings, 16, {}, engine.root, nullptr);

        model = AppModel::make({ .prompter = prompter,
            .windows = windows,
            .preferences = preferences,
            .queue = queue,
            .activity = activity,
            .installs = installs,
            .driverFactory = std::make_shared<EngineDriverFactory>(),
            .host = HostInfo { 4, 8192, CPUArch::x86_64, OSVersion {} },
            .watchFolders = false });
        // Replaced before the queue is first pumped, so the model's queued startup work already
        // finds these answers.
        model->services.engineNeededProblem = [](const VMConfig&) { return std::optional<VMProblem>(); };
        model->volumeSupportsCloning = [](const fs::path&) { return std::optional<bool>(); };
        ASSERT_TRUE(pump.runUntil([&] { return model->ready.isDone(); }, 30s));
        ASSERT_EQ(model->itemList().size(), 1u);
        auto vm = model->itemList()[0];
        VMBundle bundle = vm->bundle();

        // A snapshot of the stopped VM to go back to.
        model->takeSnapshot(vm, "");
        // The empty name passed above leaves the naming to the model, which gives "Snapshot 1".
        ASSERT_TRUE(pump.runUntil([&] { return model->runningTasks() == 0; }, 60s));
        ASSERT_EQ(snapshotNames(bundle), std::vector<std::string> { "Snapshot 1" });
        auto snapshot = SnapshotStore { bundle, FileCloner {} }.list().at(0);

        model->start(vm, false);
        ASSERT_TRUE(pump.runUntil([&] { return vm->runner()->state() == VMState::running; }, 120s))
            << toString(vm->runner()->state()) << " "
            << (prompter.problems.empty() ? "" : prompter.problems[0].problem.title()) << " "
            << (vm->runner()->problem() ? vm->runner()->problem()->message() : "") << " asked " << prompter.asked.size()
            << " tasks " << model->runningTasks();
        EXPECT_EQ(windows.shown, std::vector { vm->id() });
        ASSERT_TRUE(vm->runner()->engineSession());

        // Its sound can be taken as it plays: the emulator opens the capture's stream.
        {
            auto engine = std::dynamic_pointer_cast<QEMUEngine>(vm->runner()->engineSession()->engine());
            ASSERT_TRUE(engine);
            // Declared before the capture, so it outlives the capture whose callback adds to it;
            // atomic so that blocks may arrive on another thread.
            std::atomic<size_t> samples = 0;
            auto capture = engine->tapSound([&](std::vector<float> block, int64_t) { samples += block.size(); });
            ASSERT_TRUE(capture);
            EXPECT_TRUE(pump.runUntil([&] { return capture->isConnected() && samples > 0; }, 10s));
        }

        // The engine can't save a running state: a snapshot now is refused with its reason.
        EXPECT_EQ(model->snapshotUnavailableReason(*vm),
            "VMs that run in the Quillmoor Engine can't be suspended yet. Shut the VM down first.");
        model->takeSnapshot(vm, "Refused");
        // Checked without pumping in between: the refusal must leave no activity behind at once.
        EXPECT_TRUE(activity.entries().empty());

        // Restoring the running VM stops it (it can't be suspended), keeps its current disks in
        // a snapshot and puts the old state back.
        prompter.answer("Restore “\u2068Snapshot 1\u2069”?", 0, true);
        model->restoreSnapshot(snapshot, vm);
        ASSERT_TRUE(pump.runUntil([&] { return model->runningTasks() == 0 && activity.entries().empty(); }, 120s));
        // The message is built only when the expectation fails, so the first problem exists
        // whenever it is read.
        EXPECT_TRUE(prompter.problems.empty()) << prompter.problems[0].problem.message();
        EXPECT_EQ(vm->runner()->state(), VMState::stopped);
        // "Before…" sorts ahead of "Snapshot 1", though it was taken later.
        EXPECT_EQ(snapshotNames(bundle), (std::vector<std::string> { "Before Restoring “Snapshot 1”", "Snapshot 1" }));

        // It starts again from the restored bundle and stops.
        model->start(vm, false);
        // The VM was seen stopped above, so this wait can't be met by the earlier run.
        ASSERT_TRUE(pump.runUntil([&] { return vm->runner()->state() == VMState::running; }, 120s));
        model->perform(VMAction::forceStop, vm);
        ASSERT_TRUE(pump.runUntil([&] { return vm->runner()->state() == VMState::stopped; }, 60s));
        EXPECT_FALSE(vm->runner()->problem()) << vm->runner()->problem()->message();
        EXPECT_TRUE(prompter.unexpected.empty());
    }

}
}
