#include "Platform/Core/FileIO.h"
#include "Platform/Testing/MainQueuePump.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Engine/QEMUEngine.h"
#include "QuillmoorKit/Engine/QEMURunRecord.h"
#include "QuillmoorKit/Engine/QEMUVMFactory.h"
#include "QuillmoorKit/EngineDriver/QEMUDriver.h"
#include "QuillmoorKit/EngineDriver/RealQEMUTestEngine.h"
#include "QuillmoorKit/Runtime/EngineDriverFactory.h"
#include "QuillmoorKit/Runtime/VMRunner.h"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

namespace qm {
namespace {

    namespace fs = std::filesystem;

    // A VM made by the factory and run by the runner in an engine folder of the system's QEMU,
    // under TCG, with the application's main queue driven by this test.
    class RealQEMUDriver : public ::testing::Test {
    protected:
        void SetUp() override
        {
            if (auto missing = RealQEMUTestEngine::missingPeer())
                GTEST_SKIP() << *missing;
            engine.install(queue);
        }

        bool runUntil(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(60))
        {
            return pump.runUntil(done, timeout);
        }

        std::exception_ptr await(const std::function<void(VMRunner::Completion)>& operation)
        {
            bool finished = false;
            std::exception_ptr result;
            operation([&](std::exception_ptr error) {
                finished = true;
                result = error;
            });
            EXPECT_TRUE(runUntil([&] { return finished; }));
            return result;
        }

        static std::string describe(std::exception_ptr error)
        {
            if (!error)
                return "no error";
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                return e.what();
            }
        }

        TemporaryFolder folder;
        RealQEMUTestEngine engine { folder.path() };
        MainQueue queue;
        MainQueuePump pump { queue };
    };

    TEST_F(RealQEMUDriver, RunnerStartsPausesStopsAndHearsTheEmulatorDie)
    {
        auto bundle = folder.path() / "Library/Box.quillmoor";
        auto settings = QEMUVMFactory::linuxMachineConfig("Box", std::nullopt, 1, 512);
        settings.audio = QEMUAudioMode::off;
        settings.guestAgent = false;
        QEMUVMFactory::create(bundle, settings, 1, {}, engine.root, nullptr);
        auto config = VMConfig::decode(FileIO::read(bundle / "Config.json")).config;
        ASSERT_EQ(EngineDriverFactory::engineFor(config), EngineDriverFactory::Engine::qemu);

        auto runner = VMRunner::make(std::make_shared<EngineDriverFactory>(), queue);
        std::vector<VMState> seen;
        auto observation = runner->observe([&] {
            if (seen.empty() || seen.back() != runner->state())
                seen.push_back(runner->state());
        });

        auto error = await([&](auto done) { runner->start(VMBundle(bundle), config, {}, false, done); });
        ASSERT_EQ(error, nullptr) << describe(error);
        EXPECT_EQ(runner->state(), VMState::running);
        auto session = runner->engineSession();
        ASSERT_NE(session, nullptr);
        ASSERT_TRUE(runUntil([&] { return session->displaySocket().has_value(); }));
        EXPECT_TRUE(fs::exists(*session->displaySocket()));
        EXPECT_EQ(runner->suspendUnavailableReason(),
            "VMs that run in the Quillmoor Engine can't be suspended yet. Shut the VM down first.");

        EXPECT_EQ(await([&](auto done) { runner->pause(done); }), nullptr);
        EXPECT_EQ(runner->state(), VMState::paused);
        EXPECT_EQ(await([&](auto done) { runner->resume(done); }), nullptr);
        EXPECT_EQ(runner->state(), VMState::running);
        EXPECT_EQ(await([&](auto done) { runner->forceStop(done); }), nullptr);
        EXPECT_TRUE(runUntil([&] { return runner->state() == VMState::stopped && !runner->driver(); }));
        EXPECT_FALSE(runner->problem()) << runner->problem()->message();
        EXPECT_NE(std::find(seen.begin(), seen.end(), VMState::starting), seen.end());
        EXPECT_EQ(seen.back(), VMState::stopped);

        // An emulator that dies under a running VM ends the run with the engine's message.
        error = await([&](auto done) { runner->start(VMBundle(bundle), config, {}, false, done); });
        ASSERT_EQ(error, nullptr) << describe(error);
        auto second = runner->engineSession();
        ASSERT_NE(second, nullptr);
        ASSERT_NE(second, session);
        auto records = QEMURunRecord::loadAll(engine.runs);
        ASSERT_EQ(records.size(), 1u);
        ASSERT_FALSE(records[0].children.empty());
        ::kill(records[0].children.back().pid, SIGKILL);
        EXPECT_TRUE(runUntil([&] { return !runner->driver(); }));
        EXPECT_EQ(runner->state(), VMState::stopped);
        // The engine's own words stay with the run's session for the window.
        EXPECT_EQ(second->state().kind(), EngineRunState::Case::error);
        EXPECT_EQ(second->errorMessage(), second->state().message());
        EXPECT_FALSE(second->errorMessage()->empty());
        ASSERT_TRUE(runner->problem());
        EXPECT_EQ(runner->problem()->title(), "The VM Stopped Unexpectedly");
        EXPECT_EQ(runner->problem()->message(), *second->errorMessage());
        EXPECT_TRUE(QEMURunRecord::loadAll(engine.runs).empty());
    }

    // What the killed test below runs in a process of its own: starts an engine VM, names its
    // emulator in the file it was given, and waits to be killed.
    TEST_F(RealQEMUDriver, DISABLED_StartsAVMAndWaitsToBeKilled)
    {
        const char* report = std::getenv("QUILLMOOR_TEST_REPORT");
        ASSERT_NE(report, nullptr);
        auto bundle = folder.path() / "Library/Box.quillmoor";
        auto settings = QEMUVMFactory::linuxMachineConfig("Box", std::nullopt, 1, 512);
        settings.audio = QEMUAudioMode::off;
        settings.guestAgent = false;
        QEMUVMFactory::create(bundle, settings, 1, {}, engine.root, nullptr);
        auto config = VMConfig::decode(FileIO::read(bundle / "Config.json")).config;
        auto runner = VMRunner::make(std::make_shared<EngineDriverFactory>(), queue);
        auto error = await([&](auto done) { runner->start(VMBundle(bundle), config, {}, false, done); });
        ASSERT_EQ(error, nullptr) << describe(error);
        auto records = QEMURunRecord::loadAll(engine.runs);
        ASSERT_EQ(records.size(), 1u);
        ASSERT_FALSE(records[0].children.empty());
        FileIO::writeAtomically(report, std::to_string(records[0].children.back().pid));
        runUntil([] { return false; }, std::chrono::seconds(120));
    }

    // A test process killed outright (as a stopped test run's are) takes the engine it started
    // with it, as the application's do: none is left running for nobody.
    TEST(RealQEMUTestProcess, AKilledTestLeavesNoEmulator)
    {
        if (auto missing = RealQEMUTestEngine::missingPeer())
            GTEST_SKIP() << *missing;
        TemporaryFolder folder;
        auto report = folder.path() / "emulator";
        ::setenv("QUILLMOOR_TEST_REPORT", report.c_str(), 1);
        std::error_code error;
        auto self = fs::read_symlink("/proc/self/exe", error);
        ASSERT_FALSE(error);
        SpawnOptions streams;
        streams.output = STDOUT_FILENO;
        streams.error = STDERR_FILENO;
        auto child = ChildProcess::spawn({ self.string(), "--gtest_also_run_disabled_tests",
                                             "--gtest_filter=RealQEMUDriver.DISABLED_StartsAVMAndWaitsToBeKilled" },
            streams);
        auto waitFor = [](const std::function<bool()>& done, std::chrono::seconds timeout) {
            auto deadline = std::chrono::steady_clock::now() + timeout;
            while (!done() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return done();
        };
        bool reported = waitFor([&] { return fs::exists(report) || !child->isRunning(); }, std::chrono::seconds(90));
        ASSERT_TRUE(reported && child->isRunning()) << "the child test didn't start its VM";
        pid_t emulator = std::stoi(FileIO::read(report));
        ASSERT_EQ(::kill(emulator, 0), 0);
        child->kill();
        child->waitForExit();
        // Gone, not a zombie: the emulator's parent was the killed process, so init reaps it.
        bool gone = waitFor(
            [&] { return !fs::exists("/proc/" + std::to_string(emulator) + "/exe"); }, std::chrono::seconds(20));
        if (!gone)
            ::kill(emulator, SIGKILL);
        EXPECT_TRUE(gone) << "the emulator outlived the test process that started it";
    }

}
}
