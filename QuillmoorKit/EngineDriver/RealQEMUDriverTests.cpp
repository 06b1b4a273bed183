#include "Platform/Core/FileIO.h"
#include "Platform/Testing/MainQueuePump.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Engine/QEMUEngine.h"
#include "QuillmoorKit/Engine/QEMURunRecord.h"
#include "QuillmoorKit/Engine/QEMUVMFactory.h"
#include "QuillmoorKit/EngineDriver/QEMUDriver.h"
#include "QuillmoorKit/Runtime/EngineDriverFactory.h"
#include "QuillmoorKit/Runtime/VMRunner.h"

#include <csignal>
#include <gtest/gtest.h>

namespace qm {
namespace {

    namespace fs = std::filesystem;

    struct AcceptingVerifier final : QEMUEngineCodeVerifier {
        void verifyCode(const fs::path&, const std::optional<std::string>&) override { }
        void verifyDetachedSignature(
            const std::vector<uint8_t>&, const std::vector<uint8_t>&, const std::string&) override
        {
        }
    };

    // A VM made by the factory and run by the runner in an engine folder of the system's QEMU,
    // under TCG, with the application's main queue driven by this test.
    class RealQEMUDriver : public ::testing::Test {
    protected:
        void SetUp() override
        {
            for (const char* needed : { "/usr/bin/qemu-system-x86_64", "/usr/bin/qemu-img",
                     "/usr/share/OVMF/OVMF_CODE_4M.fd", "/usr/share/OVMF/OVMF_VARS_4M.fd" })
                if (!fs::exists(needed))
                    GTEST_SKIP() << needed << " is missing (qemu-system-x86, qemu-utils, ovmf)";
            fs::create_directories(root / "bin");
            fs::create_directories(root / "share/qemu");
            fs::create_directories(root / "LICENSES");
            fs::create_directories(runs);
            fs::create_directories(temporary);
            FileIO::writeAtomically(root / "LICENSES/COPYING", "GPL-2.0\n");
            fs::create_symlink("/usr/bin/qemu-system-x86_64", root / "bin/qemu-system-x86_64");
            fs::create_symlink("/usr/bin/qemu-img", root / "bin/qemu-img");
            fs::create_symlink("/usr/share/OVMF/OVMF_CODE_4M.fd", root / "share/qemu/edk2-x86_64-code.fd");
            fs::create_symlink("/usr/share/OVMF/OVMF_VARS_4M.fd", root / "share/qemu/edk2-i386-vars.fd");
            QEMUEngineVerification::registerVerifier(verifier, std::nullopt);

            QEMUDriver::Environment environment;
            environment.installation = [this] { return std::optional(QEMUEngineInstallation { root, "test" }); };
            environment.host = CPUArch::x86_64;
            environment.queue = &queue;
            environment.makeEngine = [this](const fs::path& bundle, const QEMUMachineConfig& settings,
                                         const QEMUEngineInstallation& installation,
                                         CPUArch host) -> std::shared_ptr<VirtualMachineEngine> {
                return QEMUEngine::make(bundle, settings, installation, host, verifier,
                    QEMUOrphanReaper { runs, std::make_shared<SystemProcessProbe>(), int32_t(::getpid()) },
                    QEMUHostProfile { "", "none" }, temporary);
            };
            previousMaker = EngineDriverFactory::engineDriverMaker();
            EngineDriverFactory::engineDriverMaker() = [environment](const VMBundle& bundle, const VMConfig& config) {
                return std::shared_ptr<VirtualMachineDriver>(QEMUDriver::make(bundle, config, environment));
            };
        }

        void TearDown() override { EngineDriverFactory::engineDriverMaker() = previousMaker; }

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
        fs::path root = folder.path() / "Engine";
        fs::path runs = folder.path() / "EngineRuns";
        fs::path temporary = folder.path() / "t";
        std::shared_ptr<AcceptingVerifier> verifier = std::make_shared<AcceptingVerifier>();
        EngineDriverFactory::EngineDriverMaker previousMaker;
        MainQueue queue;
        MainQueuePump pump { queue };
    };

    TEST_F(RealQEMUDriver, RunnerStartsPausesStopsAndHearsTheEmulatorDie)
    {
        auto bundle = folder.path() / "Library/Box.quillmoor";
        auto settings = QEMUVMFactory::linuxMachineConfig("Box", std::nullopt, 1, 512);
        settings.audio = QEMUAudioMode::off;
        settings.guestAgent = false;
        QEMUVMFactory::create(bundle, settings, 1, {}, root, nullptr);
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
        auto records = QEMURunRecord::loadAll(runs);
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
        EXPECT_TRUE(QEMURunRecord::loadAll(runs).empty());
    }

}
}
