#include "Platform/Core/FileIO.h"
#include "Platform/Host/Host.h"
#include "Platform/Process/ChildProcess.h"
#include "Platform/Testing/MainQueuePump.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "Quillmoor/Shell/AppSessionTestSupport.h"
#include "QuillmoorKit/FrameworkEngine/FrameworkMachine.h"
#include "QuillmoorKit/FrameworkEngine/RealFrameworkTestSupport.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>

#if defined(QUILLMOOR_APP_PATH) && defined(QUILLMOOR_TOOL_PATH)

namespace quillmoor {
namespace {

    namespace fs = std::filesystem;
    using namespace std::chrono_literals;

    bool holdsWithin(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!condition() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        return condition();
    }

    std::vector<fs::path> runFolders(const fs::path& base)
    {
        std::vector<fs::path> folders;
        std::error_code error;
        for (fs::directory_iterator entry(base, error), end; !error && entry != end; entry.increment(error))
            if (entry->path().filename().string().starts_with("qlm-"))
                folders.push_back(entry->path());
        return folders;
    }

    // The run folder of a VM that runs for a long while, in the runtime folder the application
    // shares with it, survives the sweep the application makes when it starts a VM, though the
    // table of sockets the application can read shows none of the run's (its sockets are in
    // another network namespace, as for an application in a sandbox); a run folder that a killed
    // run left is still deleted by the same sweep.
    TEST(RealQEMURunFolders, TheApplicationsSweepKeepsALiveRunsFolder)
    {
        if (!qm::haveFirmwareEmulator())
            GTEST_SKIP() << "qemu-system-x86 or OVMF is not installed";
        if (qm::Host::architecture() != "x86_64")
            GTEST_SKIP() << "the firmware VM here is an x86-64 one";
        if (qm::runProgram({ "/usr/bin/unshare", "--user", "--map-current-user", "--net", "/bin/true" }, 0).status != 0)
            FAIL() << "no user and network namespace can be made here";
        qm::TemporaryFolder folder;
        auto home = folder.path() / "home";
        auto run = home / "run";
        SessionTesting::startProgramsIn(home);
        if (!SessionTesting::usePrivateHome(home))
            GTEST_SKIP() << "the preferences were opened outside this test's home";
        SessionTesting::createFirmwareVM(SessionTesting::libraryFolder());

        // The running engine: a firmware machine of this process, in the same runtime folder.
        qm::MainQueue queue;
        qm::MainQueuePump pump(queue);
        qm::VirtualMachineConfiguration configuration;
        configuration.cpuCount = 1;
        configuration.memorySize = 256ull << 20;
        configuration.platform = qm::GenericPlatformConfiguration {};
        configuration.bootLoader = qm::EFIBootLoader { qm::EFIVariableStore::create(folder.path() / "NVRAM") };
        configuration.graphicsDevices.push_back({ 800, 600 });
        configuration.keyboards = 1;
        configuration.validate();
        auto environment = qm::FrameworkMachine::Environment::current();
        environment.verifyLauncher = false;
        environment.verifier = std::make_shared<qm::LinuxEngineCodeVerifier>();
        environment.runBase = run;
        environment.reaper->directory = folder.path() / "EngineRuns";
        auto machine = qm::FrameworkMachine::make(configuration, environment, queue);
        std::optional<std::exception_ptr> started;
        machine->start([&](std::exception_ptr error) { started = error; });
        ASSERT_TRUE(pump.runUntil([&] { return started.has_value(); }, 90s));
        ASSERT_FALSE(*started);
        auto live = runFolders(run);
        ASSERT_EQ(live.size(), 1u);
        ASSERT_TRUE(fs::exists(live[0] / "qmp.sock"));

        // A killed run's folder: its socket file is left with nobody listening.
        auto stale = run / "qlm-0000dead";
        fs::create_directories(stale);
        {
            qm::FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, (stale / "qmp.sock").c_str(), sizeof address.sun_path - 1);
            ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        }
        // Both settled long ago, as a VM that has run for a while.
        auto old = fs::file_time_type::clock::now() - 10min;
        fs::last_write_time(live[0], old);
        fs::last_write_time(stale, old);

        // The real application, in a network namespace of its own, asked by the real tool to start
        // its VM, which sweeps the runtime folder first.
        auto log = folder.path() / "app.log";
        auto app = SessionTesting::startLogged(
            { "/usr/bin/unshare", "--user", "--map-current-user", "--net", QUILLMOOR_APP_PATH }, log);
        bool listening = holdsWithin(
            [] {
                return qm::runProgramWithInput({ QUILLMOOR_TOOL_PATH, "list" }).status == 0;
            },
            30s);
        EXPECT_TRUE(listening) << qm::FileIO::read(log);
        if (listening) {
            // Whether the start itself goes on is not the point: in its user namespace the system's
            // emulator belongs to nobody the application knows, and it refuses to start it; the
            // sweep comes before that check.
            auto asked = qm::runProgramWithInput({ QUILLMOOR_TOOL_PATH, "start", "Firmware", "--headless" });
            EXPECT_TRUE(holdsWithin([&] { return !fs::exists(stale); }, 30s))
                << "the stale run folder stayed: " << asked.output << qm::FileIO::read(log);
            EXPECT_TRUE(fs::exists(live[0] / "qmp.sock")) << "the sweep deleted a running VM's folder";
        }
        app->kill();
        app->waitForExit();

        EXPECT_EQ(qm::VirtualMachineState(machine->rawState()), qm::VirtualMachineState::running);
        std::optional<std::exception_ptr> stopped;
        machine->stop([&](std::exception_ptr error) { stopped = error; });
        EXPECT_TRUE(pump.runUntil([&] { return stopped.has_value(); }, 60s));
    }

}
}

#endif
